#pragma once
// The test bridge's stand-in for the desktop's windows: the main window and
// the floating call window as plain state (size, position, focus, ...) on a
// pretend 1920x1080 screen. Every window operation a page asks for is
// answered from that state and written to a log that tests read; a test
// moves, resizes, focuses or leaves a window, and the window's page hears of
// it as it would from the desktop.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/codec.h"
#include "common/result.h"
#include "shell/framework_commands.h"

namespace testbridge {

struct WindowState {
    int width = 0, height = 0, x = 0, y = 0;
    int min_width = 0, min_height = 0;
    bool visible = true, focused = true, minimized = false, maximized = false, fullscreen = false;
    bool resizable = true, always_on_top = false;
    std::string title;
};

class WindowHost {
public:
    // `deliver` hands one event to the pages of the window `label`.
    using Deliver = std::function<void(const std::string& label, const std::string& event, const api::OJson& payload)>;
    explicit WindowHost(Deliver deliver);

    // What a page asked for, in order: {"window", "cmd", "args"}.
    void record(const std::string& window, const std::string& command, const api::Json& args);
    api::OJson log() const;
    void clear_log();

    std::vector<std::string> labels() const;
    orl::Result<api::OJson> command(const std::string& label, const std::string& command, const shell::WindowArgs& args);
    orl::Status create(const shell::NewWindow& window);

    // A test's event on `label`: "focus", "blur", "minimize", "hide", "show",
    // "resize" (width, height) or "move" (x, y).
    orl::Status apply(const std::string& label, const std::string& event, const api::Json& args);

    static constexpr int kScreenWidth = 1920;
    static constexpr int kScreenHeight = 1080;

private:
    void set_focus(const std::string& label, bool focused);
    void resized(const std::string& label, const WindowState& w);
    void moved(const std::string& label, const WindowState& w);

    Deliver deliver_;
    mutable std::mutex mutex_;
    std::map<std::string, WindowState> windows_;
    api::OJson log_ = api::OJson::array();
};

}  // namespace testbridge
