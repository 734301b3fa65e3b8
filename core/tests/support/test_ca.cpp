#include "support/test_ca.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

void run_openssl(const std::string& args) {
    const std::string command = "openssl " + args + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + args);
}

}  // namespace

TestCa::TestCa() {
    const std::string d = dir_.path().string();
    run_openssl("req -x509 " + std::string(kNewKey) + " -keyout " + d + "/ca.key -out " + d +
                "/ca.pem -days 2 -subj /CN=Orlentic-Test-CA");
}

ServerCertificate TestCa::issue(const std::string& label, const std::string& names) const {
    const std::string d = dir_.path().string();
    const std::string base = d + "/" + label;
    run_openssl("req " + std::string(kNewKey) + " -keyout " + base + ".key -out " + base + ".csr -subj /CN=" + label);
    {
        std::ofstream ext(base + ".ext");
        ext << "subjectAltName=" << names << "\n";
    }
    run_openssl("x509 -req -in " + base + ".csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
                base + ".pem -days 2 -extfile " + base + ".ext");
    return ServerCertificate{base + ".pem", base + ".key"};
}

namespace {

const TestCa& shared_ca() {
    static const TestCa* ca = new TestCa;  // its folder outlives every server using it
    return *ca;
}

}  // namespace

const std::string& test_ca_file() {
    static const std::string file = shared_ca().ca_file().string();
    return file;
}

const ServerCertificate& loopback_certificate() {
    static const ServerCertificate certificate = shared_ca().issue("loopback", "IP:127.0.0.1,DNS:localhost");
    return certificate;
}

ServerCertificate TestCa::issue_cn_only(const std::string& label, const std::string& common_name) const {
    const std::string d = dir_.path().string();
    const std::string base = d + "/" + label;
    run_openssl("req " + std::string(kNewKey) + " -keyout " + base + ".key -out " + base + ".csr -subj /CN=" + common_name);
    run_openssl("x509 -req -in " + base + ".csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
                base + ".pem -days 2");
    return ServerCertificate{base + ".pem", base + ".key"};
}

}  // namespace testsupport
