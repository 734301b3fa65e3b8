#pragma once
// A throwaway certificate authority made with the openssl CLI, and server
// certificates it signs, for tests of TLS clients against loopback servers.

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace testsupport {

// openssl's arguments for a new unencrypted key: P-256, which takes a
// hundredth of the processor time an RSA key does and every peer here speaks.
inline constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

struct ServerCertificate {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
};

class TestCa {
public:
    TestCa();  // throws when openssl fails
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    // `names` is the subjectAltName, e.g. "IP:127.0.0.1" or "DNS:other.test".
    ServerCertificate issue(const std::string& label, const std::string& names) const;
    // A certificate that names its host only in the subject's CN, with no
    // subjectAltName at all.
    ServerCertificate issue_cn_only(const std::string& label, const std::string& common_name) const;

private:
    TempDir dir_;
};

// The tests' shared CA, made once per test process, and the certificate
// it signed for 127.0.0.1 and localhost.
const std::string& test_ca_file();
const ServerCertificate& loopback_certificate();

}  // namespace testsupport
