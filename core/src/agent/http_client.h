#pragma once
// The HTTP client of one agent session on libcurl: every request of the
// session shares one pool of connections (and its DNS and TLS session
// caches) through a curl share handle, has one total time-out, follows no
// redirect, and verifies TLS servers against the system's roots with host
// names checked. The client may be used from any number of threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace agent {

inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{32} << 20;

struct HttpRequest {
    std::string method;  // "GET", "POST" or "PUT"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // None: no body at all; an empty text: a body of zero bytes.
    std::optional<std::string> body;
};

struct HttpReply {
    std::uint16_t status = 0;
    std::string content_type;
    std::string body;
    // The reply came but its body could not be read whole (time-out, cut
    // connection, larger than the cap): why. The body is then incomplete.
    std::optional<std::string> body_error;
};

struct HttpClientOptions {
    std::string user_agent;
    std::chrono::milliseconds timeout{15000};
    // Certificates trusted besides the system's roots; empty: none.
    std::filesystem::path extra_ca_file;
    std::size_t max_body_bytes = kMaxReplyBodyBytes;
};

class HttpClient {
public:
    // Fails with libcurl's text when it cannot make its handles.
    static orl::Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocks until the reply (or the failure) is in. Fails with libcurl's
    // one-line description when no reply arrived.
    orl::Result<HttpReply> send(const HttpRequest& request) const;

    const HttpClientOptions& options() const { return options_; }

private:
    struct Share;
    HttpClient(HttpClientOptions options, std::unique_ptr<Share> share);

    HttpClientOptions options_;
    std::unique_ptr<Share> share_;
};

}  // namespace agent
