#pragma once
// Webhook posts of call events: one compact JSON document per event,
// {"data":...,"event":...,"timestamp":...}, posted to the configured URL
// with the configured extra headers. Posts never delay a call: they run on
// one poster thread that keeps a bounded number in flight and drops the
// rest with a warning.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "sip/address_guard.h"

namespace sip {

using HeaderMap = std::map<std::string, std::string>;

bool is_header_name(std::string_view name);
bool is_header_value(std::string_view value);

// Checks every header in the map's order; the first failure is the text.
orl::Status validate_webhook_headers(const HeaderMap& headers);

// The document with its keys in ascending byte order, written compactly.
std::string build_webhook_document(const std::string& event, const nlohmann::json& data);

// The URL as log lines may show it: without user information, query and
// fragment, which often carry tokens.
std::string url_for_log(std::string_view url);

struct WebhookPost {
    std::string url;
    HeaderMap headers;
    std::string document;
};

class WebhookPoster {
public:
    struct Options {
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
        std::size_t max_in_flight = 16;
    };

    WebhookPoster();
    explicit WebhookPoster(Options options);
    // Abandons posts still in flight: the process is ending.
    ~WebhookPoster();
    WebhookPoster(const WebhookPoster&) = delete;
    WebhookPoster& operator=(const WebhookPoster&) = delete;

    // Queues the post and returns at once; false when it was dropped.
    bool post(WebhookPost post);

    // For tests: waits until nothing is queued or in flight.
    bool wait_idle(std::chrono::milliseconds timeout);

private:
    void run();

    Options options_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<WebhookPost> queue_;
    std::size_t in_flight_ = 0;
    bool stopping_ = false;
    void* multi_ = nullptr;  // CURLM*, owned by the poster thread's lifetime
    std::thread thread_;
};

}  // namespace sip
