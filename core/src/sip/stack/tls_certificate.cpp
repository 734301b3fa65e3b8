#include "sip/stack/tls_certificate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {
namespace {

// Asked for a key's passphrase: there is none to give, and no one to ask.
int no_passphrase(char*, int, int, void*) { return 0; }

struct FdCloser {
    void operator()(const int* fd) const {
        ::close(*fd);
        delete fd;
    }
};

std::string openssl_error(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = {0};
    if (code) ERR_error_string_n(code, text, sizeof text);
    return code ? fmt::format("{}: {}", what, text) : what;
}

}  // namespace

std::string load_listener_certificate(struct tls* tls, const std::string& path) {
    SSL_CTX* ctx = tls ? tls_openssl_context(tls) : nullptr;
    if (!ctx) return "no TLS context";
    // Nothing that reads a key from this context prompts.
    SSL_CTX_set_default_passwd_cb(ctx, no_passphrase);
    // Non-blocking: a FIFO or a device would otherwise hold the start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::strerror(errno);
    std::unique_ptr<int, FdCloser> holder(new int(fd));
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_size > kMaxCertificateFile) return fmt::format("it is larger than {} bytes", kMaxCertificateFile);
    std::string pem(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < pem.size()) {
        const ssize_t n = ::read(fd, pem.data() + got, pem.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    pem.resize(got);

    ERR_clear_error();
    const auto bio = [&] {
        return std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                         &BIO_free);
    };
    auto certs = bio();
    if (!certs) return "out of memory";
    std::unique_ptr<X509, decltype(&X509_free)> leaf(PEM_read_bio_X509_AUX(certs.get(), nullptr, no_passphrase, nullptr),
                                                     &X509_free);
    if (!leaf) return openssl_error("no certificate in it");
    if (SSL_CTX_use_certificate(ctx, leaf.get()) != 1) return openssl_error("the certificate was refused");
    (void)SSL_CTX_clear_chain_certs(ctx);
    while (X509* extra = PEM_read_bio_X509(certs.get(), nullptr, no_passphrase, nullptr)) {
        if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
            X509_free(extra);
            return openssl_error("a chain certificate was refused");
        }
    }
    ERR_clear_error();  // the end of the certificates
    auto keys = bio();
    if (!keys) return "out of memory";
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keys.get(), nullptr, no_passphrase, nullptr), &EVP_PKEY_free);
    if (!key) return openssl_error("no private key without a passphrase in it");
    if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
        return openssl_error("the private key does not match the certificate");
    return {};
}

}  // namespace sipstack
