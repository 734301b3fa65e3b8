#pragma once
// The running application as the core sees it: the desktop shell and the
// headless host each implement it. Cloned freely (shared_ptr) and usable
// from any thread; implementations never block the caller on the UI.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orl {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Delivers an event to every window; a failed delivery is ignored. The
    // payload is the host's to keep, so that writing it out can wait until
    // the caller (often the SIP thread, mid-call) has gone on.
    virtual void emit(const std::string& event, nlohmann::ordered_json payload) = 0;

    // Whether an event would reach anyone: the producer of a costly event
    // skips building it when not. A host without pages (the headless one,
    // whose clients read everything) listens to all.
    virtual bool listens(std::string_view /*event*/) const { return true; }

    // The main window's show, unminimize and focus steps; each may fail.
    virtual orl::Status show_main_window() = 0;
    virtual orl::Status unminimize_main_window() = 0;
    virtual orl::Status focus_main_window() = 0;

    virtual void notify(const std::string& title, const std::string& body) = 0;

    virtual orl::Result<std::filesystem::path> app_data_dir() = 0;
    virtual orl::Result<std::filesystem::path> documents_dir() = 0;
    virtual orl::Result<std::filesystem::path> home_dir() = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

// The events a page gets only while it listens to them: frequent enough
// (levels about 30 times a second, a trace entry per SIP message) that
// writing and delivering them to a page that drops them costs the call.
inline bool sent_only_to_listeners(std::string_view event) {
    return event == "sip:audio_level" || event == "sip:trace";
}

}  // namespace orl
