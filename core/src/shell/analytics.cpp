/*
 * Collects events in memory and posts them as JSON batches. track() only appends to the queue; the
 * sender thread wakes on a full batch, on the flush interval or at shutdown, and both it and
 * flush() empty the queue through send_queued(), which hands each batch to post(). mutex_ guards
 * the queue and the stop flag and is never held during a post; send_mutex_ is held for a whole
 * send and is taken before mutex_, an order that new code must keep.
 */
#include "shell/analytics.h"

#include <chrono>

#include <fmt/format.h>

#include "common/log.h"
#include "net/curl_handles.h"
#include "shell/manifest.h"

#ifndef ORLENTIC_ANALYTICS_URL
#define ORLENTIC_ANALYTICS_URL ""
#endif
#ifndef ORLENTIC_ANALYTICS_KEY
#define ORLENTIC_ANALYTICS_KEY ""
#endif

namespace shell {

namespace {

constexpr const char* kTarget = "dorvani_lib::analytics";

// Turns {"a":{"b":1},"n":2} into {"a":"{\"b\":1}","n":2}; properties that are not an object become
// an empty object.
nlohmann::ordered_json flatten(const nlohmann::ordered_json& properties) {
    nlohmann::ordered_json flat = nlohmann::ordered_json::object();
    if (!properties.is_object()) return flat;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const auto& v = it.value();
        flat[it.key()] = (v.is_object() || v.is_array()) ? nlohmann::ordered_json(v.dump()) : v;
    }
    return flat;
}

// Wall-clock time, taken when the event is tracked, since the post may follow much later.
std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

AnalyticsClient::AnalyticsClient(AnalyticsConfig config) : config_(std::move(config)) {
    // Without an endpoint no thread exists, which is why the destructor checks joinable() before
    // it joins.
    if (enabled()) sender_ = std::thread([this] { run(); });
}

AnalyticsClient::~AnalyticsClient() {
    {
        // Setting the flag under the mutex keeps the sender from missing the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A send in progress is waited for: send_queued() does not look at stopping_ and ends only on
    // an empty queue or a failed post.
    if (sender_.joinable()) sender_.join();
}

void AnalyticsClient::track(const std::string& event, const nlohmann::ordered_json& properties) {
    if (!enabled()) return;
    nlohmann::ordered_json entry;
    entry["event"] = event;
    entry["properties"] = flatten(properties);
    entry["timestampMs"] = now_ms();
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(entry));
        // A smaller queue wakes nobody and leaves with the next interval.
        full = queue_.size() >= config_.batch_size;
    }
    if (full) wake_.notify_all();
}

std::size_t AnalyticsClient::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Events already taken into a batch no longer count, even while their post is running.
    return queue_.size();
}

// Runs on the caller's thread, and first waits for the sender if that is in the middle of a send.
void AnalyticsClient::flush() {
    if (enabled()) send_queued();
}

void AnalyticsClient::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // A timeout also falls through to the send, so a part-filled batch leaves too; an empty
        // queue makes send_queued() return at once.
        wake_.wait_for(lock, config_.flush_interval,
                       [this] { return stopping_ || queue_.size() >= config_.batch_size; });
        if (stopping_) break;
        // send_queued() locks mutex_ itself, so keeping it here would deadlock.
        lock.unlock();
        send_queued();
        lock.lock();
    }
}

void AnalyticsClient::send_queued() {
    // One sender at a time, so that batches leave in queue order.
    std::lock_guard<std::mutex> sending(send_mutex_);
    // With 120 events and a batch size of 50, the posts carry 50, 50 and 20. If the first fails,
    // its 50 are lost and the other 70 wait for the next send.
    for (;;) {
        nlohmann::ordered_json batch = nlohmann::ordered_json::array();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The batch size must be at least 1, or the batch stays empty and nothing leaves the
            // queue.
            while (!queue_.empty() && batch.size() < config_.batch_size) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        if (batch.empty()) return;
        // A batch that cannot be delivered is given up: the queue must not
        // grow without bound while the service is away.
        if (!post(batch)) return;
    }
}

bool AnalyticsClient::post(const nlohmann::ordered_json& events) {
    nlohmann::ordered_json body;
    body["app"] = manifest::kIdentifier;
    body["version"] = manifest::kVersion;
    body["os"] = manifest::kOs;
    body["arch"] = manifest::build_arch();
    body["events"] = events;
    // Invalid UTF-8 in an event is replaced; the default handler would throw, and on the sender
    // thread that would end the program.
    const std::string payload = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const std::string url = config_.base_url + "/v1/events";
    const std::string key_header = "X-App-Key: " + config_.app_key;

    // The header list outlives the handle that points at it.
    net::curl::List headers;
    if (!net::curl::append(headers, "Content-Type: application/json") || !net::curl::append(headers, key_header))
        return false;
    const net::curl::Easy easy = net::curl::make_easy();
    if (!easy) return false;
    CURL* curl = easy.get();
    net::curl::set_common_options(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    net::curl::set_post_body(curl, payload);
    net::curl::set_total_timeout(curl, config_.post_timeout);
    net::curl::discard_body(curl);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK) {
        LOG_WARN(kTarget, "analytics post failed: {}", curl_easy_strerror(result));
        return false;
    }
    // An answer outside 2xx is logged but still counts as delivered, so the batch is not repeated
    // and send_queued() goes on to the next one.
    if (status < 200 || status >= 300) LOG_WARN(kTarget, "analytics post answered HTTP {}", status);
    return true;
}

AnalyticsConfig build_analytics_config() { return AnalyticsConfig{ORLENTIC_ANALYTICS_URL, ORLENTIC_ANALYTICS_KEY}; }

}  // namespace shell
