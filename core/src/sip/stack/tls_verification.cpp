#include "sip/stack/tls_verification.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// libre last: its headers define macros that upset the standard library.
#include <re.h>
extern "C" {
#include "sip/stack/libre_debug.h"
}

namespace sipstack {

namespace {

// OpenSSL tells of every new SSL object only through a process-wide
// callback; so the sender leaves the expected host here (loop thread only)
// and the callback attaches it to the SSL object it sees created next.
thread_local std::string g_pending_tls_host;

int ssl_host_index() {
    static const int index = SSL_get_ex_new_index(
        0, nullptr,
        [](void* parent, void*, CRYPTO_EX_DATA* ad, int idx, long, void*) {
            if (!parent || g_pending_tls_host.empty()) return;
            CRYPTO_set_ex_data(ad, idx, new std::string(std::move(g_pending_tls_host)));
            g_pending_tls_host.clear();
        },
        nullptr,
        [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(ptr); });
    return index;
}

bool is_ip_literal(const std::string& host) {
    struct sa sa;
    return sa_set_str(&sa, host.c_str(), 0) == 0;
}

// The chain must lead to a trusted root, and the server's own certificate
// must name the host the account was configured with in its
// subjectAltName (a CN alone does not count).
int on_verify(int preverify_ok, X509_STORE_CTX* store) {
    if (!preverify_ok) {
        const int err = X509_STORE_CTX_get_error(store);
        dbg_printf(DBG_WARNING, "tls: server certificate rejected at depth %d: %s\n",
                   X509_STORE_CTX_get_error_depth(store), X509_verify_cert_error_string(err));
        return 0;
    }
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* host = ssl ? static_cast<const std::string*>(SSL_get_ex_data(ssl, ssl_host_index())) : nullptr;
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (!host || !cert) {
        dbg_printf(DBG_WARNING, "tls: no expected host for the server certificate\n");
        return 0;
    }
    const bool matches = certificate_names_host(cert, *host);
    if (!matches) dbg_printf(DBG_WARNING, "tls: server certificate does not name %s\n", host->c_str());
    return matches ? 1 : 0;
}

// Server Name Indication, set before the ClientHello is written.
void on_tls_info(const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_START) || SSL_is_server(ssl)) return;
    auto* mutable_ssl = const_cast<SSL*>(ssl);
    const auto* host = static_cast<const std::string*>(SSL_get_ex_data(mutable_ssl, ssl_host_index()));
    if (host && !is_ip_literal(*host)) (void)SSL_set_tlsext_host_name(mutable_ssl, host->c_str());
}

}  // namespace

bool certificate_names_host(X509* cert, const std::string& host) {
    if (!cert || host.empty()) return false;
    if (is_ip_literal(host)) return X509_check_ip_asc(cert, host.c_str(), 0) == 1;
    return X509_check_host(cert, host.c_str(), host.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr) == 1;
}

Status enable_server_verification(struct tls* tls, const std::string& ca_file) {
    SSL_CTX* ctx = tls_openssl_context(tls);
    if (!ctx) return kEInvalidOp;
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) return kEUnknown;
    if (!ca_file.empty() && SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) return kEInvalidArg;
    (void)ssl_host_index();
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &on_verify);
    SSL_CTX_set_info_callback(ctx, &on_tls_info);
    return kSuccess;
}

void expect_tls_host(const std::string& host) { g_pending_tls_host = host; }

}  // namespace sipstack
