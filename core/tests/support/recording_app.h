#pragma once
// An application handle that keeps every event it is given, for tests of
// code that reports through events from any thread.

#include <algorithm>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_handle.h"
#include "common/tracked_emit.h"
#include "support/wait.h"

namespace testsupport {

class RecordingApp final : public orl::AppHandle, public orl::TrackedEmitter {
public:
    using Event = std::pair<std::string, nlohmann::ordered_json>;

    void emit(const std::string& event, nlohmann::ordered_json payload) override {
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(event, std::move(payload));
        }
        changed_.notify_all();
    }
    // A page that takes tracked events only when the test lets it: while
    // holding, their delivery tokens are kept.
    void emit_tracked(const std::string& event, nlohmann::ordered_json payload,
                      std::shared_ptr<void> delivery) override {
        {
            std::lock_guard lock(mutex_);
            if (holding_) {
                held_.push_back(std::move(delivery));
                most_held_ = std::max(most_held_, held_.size());
            }
        }
        emit(event, std::move(payload));
    }
    void hold_deliveries(bool hold) {
        std::vector<std::shared_ptr<void>> taken;
        {
            std::lock_guard lock(mutex_);
            holding_ = hold;
            if (!hold) taken.swap(held_);
        }
        taken.clear();  // outside the lock: a token's action may emit again
    }
    std::size_t held() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    std::size_t most_held() const {
        std::lock_guard lock(mutex_);
        return most_held_;
    }

    orl::Status show_main_window() override { return {}; }
    orl::Status unminimize_main_window() override { return {}; }
    orl::Status focus_main_window() override { return {}; }
    void notify(const std::string&, const std::string&) override {}
    orl::Result<std::filesystem::path> app_data_dir() override { return std::filesystem::path("/tmp"); }
    orl::Result<std::filesystem::path> documents_dir() override { return std::filesystem::path("/tmp"); }
    orl::Result<std::filesystem::path> home_dir() override { return std::filesystem::path("/tmp"); }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events whose name starts with `prefix`, as "name payload" lines.
    std::vector<std::string> lines(const std::string& prefix = "") const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : events())
            if (name.starts_with(prefix)) out.push_back(name + " " + payload.dump());
        return out;
    }
    ::testing::AssertionResult wait(const std::function<bool(const std::vector<Event>&)>& done,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                    std::string_view what = "the events the test expects") const {
        std::unique_lock lock(mutex_);
        return wait_until(what, timeout, lock, changed_, [&] { return done(events_); });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    bool holding_ = false;
    std::vector<std::shared_ptr<void>> held_;
    std::size_t most_held_ = 0;
};

}  // namespace testsupport
