#pragma once
// JSON posts to outside receivers that never delay their caller: they run on
// one poster thread that keeps a bounded number in flight and queues the
// rest in order, so that a slow receiver delays posts rather than loses
// them. Each post's time-out runs from the moment it is sent. Only a full
// queue drops posts, with one warning until it has drained. Every
// connection is checked by the address guard.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "net/curl_handles.h"

namespace net {

using HeaderMap = std::map<std::string, std::string>;

// An HTTP token of 1 to 128 characters.
bool is_header_name(std::string_view name);
// At most 4096 bytes without control characters other than tab.
bool is_header_value(std::string_view value);

// The URL as log lines may show it: scheme, host and port alone. User
// information, query and fragment often carry tokens, and so do the paths
// of many hook services ("/services/T.../B.../<secret>").
std::string url_for_log(std::string_view url);

struct HttpPost {
    std::string url;
    HeaderMap headers;
    std::string document;
};

class HttpPoster {
public:
    struct Options {
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
        std::size_t max_in_flight = 16;
        std::size_t max_queued = 4096;  // waiting to be sent
        // Names the posts in log lines: "<label> POST to <url> failed: ...".
        std::string label = "HTTP";
        std::string log_target = "dorvani_lib::net";
    };

    HttpPoster();
    explicit HttpPoster(Options options);
    // Abandons posts still in flight: the process is ending.
    ~HttpPoster();
    HttpPoster(const HttpPoster&) = delete;
    HttpPoster& operator=(const HttpPoster&) = delete;

    // Queues the post and returns at once; false when it was dropped.
    bool post(HttpPost post);

    // For tests: waits until nothing is queued or in flight.
    bool wait_idle(std::chrono::milliseconds timeout);

private:
    void run();

    Options options_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<HttpPost> queue_;  // not yet sent
    std::size_t in_flight_ = 0;   // sent, not yet finished
    bool overflow_logged_ = false;
    bool stopping_ = false;
    curl::Multi multi_;  // outlives the poster thread, which alone drives it
    std::thread thread_;
};

}  // namespace net
