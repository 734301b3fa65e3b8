#include "agent/http_client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "net/curl_handles.h"

namespace agent {
namespace {

struct Body {
    std::string* text;
    std::size_t cap;
    bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    const std::size_t bytes = size * count;
    if (body.text->size() + bytes > body.cap) {
        body.too_large = true;
        return 0;  // curl ends the transfer with a write error
    }
    body.text->append(data, bytes);
    return bytes;
}

struct TlsCheck {
    std::string host;  // an IPv6 address without its brackets
    std::string ca_file;
};

// curl builds the context on the system's roots; the extra trust anchors
// join them. The server's certificate must name the host in its
// subjectAltName: a name found only in the subject's CN is refused, as the
// SIP transport refuses it.
CURLcode prepare_tls(CURL*, void* ssl_ctx, void* data) {
    const auto& check = *static_cast<const TlsCheck*>(data);
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    if (!check.ca_file.empty()) {
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        if (!store || X509_STORE_load_file(store, check.ca_file.c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    }
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    const bool named = X509_VERIFY_PARAM_set1_ip_asc(param, check.host.c_str()) == 1 ||
                       X509_VERIFY_PARAM_set1_host(param, check.host.c_str(), check.host.size()) == 1;
    return named ? CURLE_OK : CURLE_SSL_CONNECT_ERROR;
}

std::string host_of(const std::string& url) {
    const net::curl::Url parsed = net::curl::make_url();
    std::string host;
    char* part = nullptr;
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part)
        host = net::curl::Text(part).get();
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

// The share handle and the locks that let several threads use it; the
// locks are declared first, so that they outlive the handle.
struct HttpClient::Share {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    net::curl::Share handle;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->locks[data].unlock(); }
};

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<Share> share)
    : options_(std::move(options)), share_(std::move(share)) {}

HttpClient::~HttpClient() = default;

orl::Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
    auto share = std::make_unique<Share>();
    share->handle = net::curl::make_share();
    if (!share->handle) return orl::make_error("curl_share_init failed");
    CURLSH* handle = share->handle.get();
    CURLSHcode rc = curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
    if (rc == CURLSHE_OK) rc = curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    if (rc == CURLSHE_OK) rc = curl_share_setopt(handle, CURLSHOPT_USERDATA, share.get());
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        if (rc == CURLSHE_OK) rc = curl_share_setopt(handle, CURLSHOPT_SHARE, data);
    if (rc != CURLSHE_OK) return orl::make_error(curl_share_strerror(rc));
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(share)));
}

orl::Result<HttpReply> HttpClient::send(const HttpRequest& request) const {
    // The header list outlives the handle that points at it.
    net::curl::List headers;
    bool listed = true;
    for (const auto& [name, value] : request.headers) listed = listed && net::curl::append(headers, name + ": " + value);
    // No "Expect: 100-continue" pause before a body.
    if (!listed || !net::curl::append(headers, "Expect:")) return orl::make_error("out of memory");
    const net::curl::Easy easy = net::curl::make_easy();
    if (!easy) return orl::make_error("curl_easy_init failed");
    CURL* e = easy.get();

    HttpReply reply;
    Body body{&reply.body, options_.max_body_bytes};
    net::curl::ErrorBuffer error{};
    const TlsCheck tls{host_of(request.url), options_.extra_ca_file.string()};

    net::curl::set_common_options(e);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, share_->handle.get());
    net::curl::set_total_timeout(e, options_.timeout);
    curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, prepare_tls);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &tls);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    net::curl::keep_errors_in(e, error);
    // curl reads the body while the transfer runs: it must outlive it.
    static const std::string kNoBody;
    const std::string& payload = request.body ? *request.body : kNoBody;
    if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        net::curl::set_post_body(e, payload);
    }

    const CURLcode rc = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK && status == 0) return orl::make_error(net::curl::failure_text(error, rc));

    reply.status = static_cast<std::uint16_t>(status);
    char* content_type = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        reply.content_type = content_type;
    if (body.too_large)
        reply.body_error = options_.max_body_bytes % (1u << 20) == 0
                               ? fmt::format("reply body larger than {} MiB", options_.max_body_bytes >> 20)
                               : fmt::format("reply body larger than {} bytes", options_.max_body_bytes);
    else if (rc != CURLE_OK)
        reply.body_error = net::curl::failure_text(error, rc);
    return reply;
}

}  // namespace agent
