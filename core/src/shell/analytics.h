#pragma once
// The shell's analytics client: events with flat properties are queued and
// posted in batches to the configured endpoint by a sender thread; flush()
// sends what is queued at exit. The endpoint and the application key are
// settings of the build; the key is never logged.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace shell {

struct AnalyticsConfig {
    std::string base_url;  // empty: analytics off
    std::string app_key;
    std::chrono::milliseconds flush_interval{std::chrono::seconds(30)};
    std::chrono::milliseconds post_timeout{std::chrono::seconds(5)};
    std::size_t batch_size = 50;
};

class AnalyticsClient {
public:
    explicit AnalyticsClient(AnalyticsConfig config);
    ~AnalyticsClient();  // stops the sender; what is still queued is dropped
    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    bool enabled() const { return !config_.base_url.empty(); }
    const std::string& base_url() const { return config_.base_url; }

    // Queues one event; nested values are kept as their JSON text, so the
    // properties stay one level deep. Never blocks on the network.
    void track(const std::string& event, const nlohmann::ordered_json& properties);

    // Sends everything queued now, blocking until sent or given up.
    void flush();

    std::size_t queued() const;

private:
    void run();
    // Posts one batch; false when the endpoint could not be reached.
    bool post(const nlohmann::ordered_json& events);
    void send_queued();

    AnalyticsConfig config_;
    mutable std::mutex mutex_;
    std::mutex send_mutex_;
    std::condition_variable wake_;
    std::deque<nlohmann::ordered_json> queue_;
    bool stopping_ = false;
    std::thread sender_;
};

// The build's service and key; a test host may put another service in its
// place before it makes the one client it hands to the commands.
AnalyticsConfig build_analytics_config();

}  // namespace shell
