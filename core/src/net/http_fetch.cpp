#include "net/http_fetch.h"

#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "net/curl_checks.h"
#include "net/curl_handles.h"

namespace net {
namespace {

std::mutex g_test_ca_mutex;
std::string g_test_ca_file;

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop: a request to one URL, its answer's head and body.
struct Hop {
    const FetchOptions* options = nullptr;
    const ChunkSink* sink = nullptr;
    CURL* easy = nullptr;
    FetchHead head;
    bool head_known = false;
    bool redirecting = false;
    std::uint64_t received = 0;
    std::optional<std::string> abort_reason;
};

size_t on_body(char* data, size_t size, size_t count, void* opaque) {
    Hop& hop = *static_cast<Hop*>(opaque);
    const std::size_t bytes = size * count;
    if (!hop.head_known) {
        hop.head_known = true;
        curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &hop.head.status);
        curl_off_t length = -1;
        if (curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            hop.head.content_length = static_cast<std::uint64_t>(length);
        hop.redirecting = is_redirect_status(hop.head.status);
    }
    const std::uint64_t cap = hop.options->limits.max_body_bytes;
    if ((hop.head.content_length && *hop.head.content_length > cap) || hop.received + bytes > cap) {
        hop.abort_reason = fmt::format("response body exceeds {} bytes", cap);
        return 0;
    }
    hop.received += bytes;
    // A redirect's own body is nobody's business.
    if (hop.redirecting) return bytes;
    if (auto taken = (*hop.sink)(hop.head, std::string_view(data, bytes)); !taken) {
        hop.abort_reason = taken.message();
        return 0;
    }
    return bytes;
}

// "host:port:addr,addr" for CURLOPT_RESOLVE: the connection goes to the
// addresses the guard checked, not to a fresh resolution.
std::optional<std::string> pinned_resolve_entry(const VettedUrl& url) {
    if (url.addresses.empty() || !url.url.host) return std::nullopt;
    std::string entry = fmt::format("{}:{}:", url.url.host->serialize(), url.url.port_or_default().value_or(0));
    for (std::size_t i = 0; i < url.addresses.size(); ++i) {
        const IpAddress& address = url.addresses[i];
        if (i) entry += ',';
        entry += address.family == IpAddress::Family::V6 ? "[" + address.text() + "]" : address.text();
    }
    return entry;
}

struct HopOutcome {
    FetchHead head;
    std::optional<std::string> redirect_to;
};

orl::Result<HopOutcome> run_hop(const VettedUrl& url, const FetchOptions& options, const ChunkSink& sink) {
    // The resolve list outlives the handle that points at it.
    curl::List resolve;
    const curl::Easy easy = curl::make_easy();
    if (!easy) return orl::make_error("out of memory");
    CURL* e = easy.get();
    Hop hop;
    hop.options = &options;
    hop.sink = &sink;
    hop.easy = e;
    curl::ErrorBuffer error{};

    const std::string href = url.url.href();
    curl::set_common_options(e);
    curl_easy_setopt(e, CURLOPT_URL, href.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.limits.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.limits.stall_time.count()));
    if (options.limits.total_timeout)
        curl::set_total_timeout(e, *options.limits.total_timeout);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    curl::keep_errors_in(e, error);
    if (const std::string ca = test_ca_file(); !ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    if (auto entry = pinned_resolve_entry(url)) {
        if (!curl::append(resolve, *entry)) return orl::make_error("out of memory");
        curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
    }
    if (options.guard_connections) check_address_on_connect(e);

    const CURLcode rc = curl_easy_perform(e);
    if (hop.abort_reason) return orl::make_error(*hop.abort_reason);
    if (rc != CURLE_OK) return orl::make_error(curl::failure_text(error, rc));

    HopOutcome outcome;
    outcome.head = hop.head;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &outcome.head.status);
    if (!hop.head_known) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            outcome.head.content_length = static_cast<std::uint64_t>(length);
    }
    if (is_redirect_status(outcome.head.status)) {
        char* location = nullptr;
        if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            outcome.redirect_to = std::string(location);
    }
    return outcome;
}

}  // namespace

orl::Result<FetchHead> fetch_streaming(const VettedUrl& url, const FetchOptions& options, const ChunkSink& sink) {
    VettedUrl current = url;
    for (std::size_t hops = 0;; ++hops) {
        auto outcome = run_hop(current, options, sink);
        if (!outcome) return outcome.error();
        if (!outcome->redirect_to) return outcome->head;
        if (hops >= options.max_redirects) return orl::make_error("too many redirects");
        if (!options.check_redirect) return orl::make_error("redirect refused");
        auto next = options.check_redirect(*outcome->redirect_to);
        if (!next) return orl::make_error(fmt::format("redirect refused: {}", next.message()));
        current = std::move(*next);
    }
}

orl::Result<FetchedBody> fetch_body(const VettedUrl& url, const FetchOptions& options) {
    FetchedBody out;
    auto head = fetch_streaming(url, options, [&out](const FetchHead&, std::string_view chunk) -> orl::Status {
        out.body.append(chunk);
        return {};
    });
    if (!head) return head.error();
    out.status = head->status;
    return out;
}

bool is_success_status(long status) { return status >= 200 && status <= 299; }

std::string status_with_reason(long status) {
    static constexpr std::pair<long, const char*> kReasons[] = {
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
        {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
        {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {425, "Too Early"}, {426, "Upgrade Required"},
        {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, reason] : kReasons)
        if (code == status) return fmt::format("{} {}", code, reason);
    return std::to_string(status);
}

orl::Result<VettedUrl> unguarded_url(std::string_view text) {
    auto parsed = orl::url::parse(text);
    if (!parsed) return parsed.error();
    return VettedUrl{std::move(*parsed), {}};
}

std::string test_ca_file() {
    std::lock_guard lock(g_test_ca_mutex);
    return g_test_ca_file;
}

void trust_ca_file_for_tests(std::string path) {
    std::lock_guard lock(g_test_ca_mutex);
    g_test_ca_file = std::move(path);
}

}  // namespace net
