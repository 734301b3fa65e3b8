#include "net/http_post.h"

#include <map>
#include <memory>

#include "common/log.h"
#include "common/url.h"
#include "net/address_guard.h"
#include "net/curl_checks.h"
#include "net/curl_handles.h"

namespace net {
namespace {

bool is_token_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~': return true;
        default: return false;
    }
}

// Members in this order: the handle goes before the header list and the
// body it points at.
struct Transfer {
    curl::List headers;
    std::string body;
    std::string log_url;
    curl::ErrorBuffer error{};
    curl::Easy easy;
};

// A transfer without a handle when libcurl is out of memory.
std::unique_ptr<Transfer> start_transfer(HttpPost post, std::chrono::milliseconds timeout) {
    auto t = std::make_unique<Transfer>();
    t->log_url = url_for_log(post.url);
    t->body = std::move(post.document);
    bool listed = curl::append(t->headers, "Content-Type: application/json") && curl::append(t->headers, "Expect:");
    for (const auto& [name, value] : post.headers) listed = listed && curl::append(t->headers, name + ": " + value);
    if (!listed) return t;
    t->easy = curl::make_easy();
    if (!t->easy) return t;
    CURL* e = t->easy.get();
    curl::set_common_options(e);
    curl_easy_setopt(e, CURLOPT_URL, post.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // the guard must see the real destination
    curl::set_post_body(e, t->body);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get());
    curl::set_total_timeout(e, timeout);
    curl::discard_body(e);
    check_address_on_connect(e);
    curl::keep_errors_in(e, t->error);
    return t;
}

}  // namespace

bool is_header_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (unsigned char c : name)
        if (!is_token_char(c)) return false;
    return true;
}

bool is_header_value(std::string_view value) {
    if (value.size() > 4096) return false;
    for (unsigned char c : value)
        if ((c < 32 && c != '\t') || c == 127) return false;
    return true;
}

std::string url_for_log(std::string_view url) {
    if (auto parsed = orl::url::parse(url); parsed && parsed->host) {
        std::string out = parsed->scheme + "://" + parsed->host->serialize();
        if (parsed->port) out += ":" + std::to_string(*parsed->port);
        return out;
    }
    // Not a URL our parser reads: still nothing past the authority, and no
    // user information.
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return "[unreadable URL]";
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return std::string(url.substr(0, scheme_end + 3)) + std::string(authority);
}

HttpPoster::HttpPoster() : HttpPoster(Options{}) {}

HttpPoster::HttpPoster(Options options) : options_(options), multi_(curl::make_multi()) {
    if (multi_) thread_ = std::thread([this] { run(); });
}

HttpPoster::~HttpPoster() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (multi_) {
        curl_multi_wakeup(multi_.get());
        thread_.join();
    }
}

bool HttpPoster::post(HttpPost post) {
    bool log_overflow = false;
    bool queued = false;
    std::size_t waiting = 0;
    {
        std::lock_guard lock(mutex_);
        if (multi_ && !stopping_ && queue_.size() < options_.max_queued) {
            queue_.push_back(std::move(post));
            queued = true;
        } else if (multi_ && !stopping_ && !overflow_logged_) {
            overflow_logged_ = log_overflow = true;
            waiting = queue_.size();
        }
    }
    if (log_overflow)
        LOG_WARN(options_.log_target, "{} POST to {} dropped: {} posts already waiting; further posts are dropped "
                 "until the queue drains", options_.label, url_for_log(post.url), waiting);
    if (queued) curl_multi_wakeup(multi_.get());
    return queued;
}

bool HttpPoster::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return in_flight_ == 0 && queue_.empty(); });
}

void HttpPoster::run() {
    CURLM* multi = multi_.get();
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    auto finished = [&](std::size_t count) {
        std::lock_guard lock(mutex_);
        in_flight_ -= count;
        if (in_flight_ == 0 && queue_.empty()) idle_.notify_all();
    };
    for (;;) {
        std::deque<HttpPost> incoming;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Only as many as may be in flight leave the queue: the time-out
            // of the others has not started yet.
            while (!queue_.empty() && in_flight_ < options_.max_in_flight) {
                incoming.push_back(std::move(queue_.front()));
                queue_.pop_front();
                ++in_flight_;
            }
            if (queue_.empty()) overflow_logged_ = false;
        }
        for (auto& post : incoming) {
            auto transfer = start_transfer(std::move(post), options_.timeout);
            if (!transfer->easy || curl_multi_add_handle(multi, transfer->easy.get()) != CURLM_OK) {
                LOG_WARN(options_.log_target, "{} POST to {} failed: {}", options_.label, transfer->log_url, "out of memory");
                finished(1);
                continue;
            }
            CURL* key = transfer->easy.get();
            active.emplace(key, std::move(transfer));
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        bool freed = false;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            auto it = active.find(message->easy_handle);
            if (it == active.end()) continue;
            // Any answer from the receiver, whatever its status, is a success.
            if (message->data.result != CURLE_OK)
                LOG_WARN(options_.log_target, "{} POST to {} failed: {}", options_.label, it->second->log_url,
                         curl::failure_text(it->second->error, message->data.result));
            curl_multi_remove_handle(multi, it->first);
            active.erase(it);
            finished(1);
            freed = true;
        }
        // A finished post makes room for a waiting one at once.
        curl_multi_poll(multi, nullptr, 0, freed ? 0 : 1000, nullptr);
    }
    for (auto& [easy, transfer] : active) curl_multi_remove_handle(multi, easy);
    const std::size_t abandoned = active.size();
    active.clear();
    std::lock_guard lock(mutex_);
    in_flight_ = in_flight_ >= abandoned ? in_flight_ - abandoned : 0;
    queue_.clear();
    idle_.notify_all();
}

}  // namespace net
