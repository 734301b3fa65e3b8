#pragma once
// An application handle that keeps every event it is given, as the text a
// window would receive, for tests of code that reports through events.

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_handle.h"

namespace testsupport {

class EventRecorderApp final : public orl::AppHandle {
public:
    void emit(const std::string& event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, payload.dump());
    }
    orl::Status show_main_window() override { return {}; }
    orl::Status unminimize_main_window() override { return {}; }
    orl::Status focus_main_window() override { return {}; }
    void notify(const std::string&, const std::string&) override {}
    orl::Result<std::filesystem::path> app_data_dir() override { return std::filesystem::temp_directory_path(); }
    orl::Result<std::filesystem::path> documents_dir() override { return std::filesystem::temp_directory_path(); }
    orl::Result<std::filesystem::path> home_dir() override { return std::filesystem::temp_directory_path(); }

    // (name, payload text) in the order they were emitted.
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace testsupport
