#include "window_host.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "shell/manifest.h"

namespace testbridge {

using api::OJson;

namespace {

orl::Error not_found(const std::string& label) { return orl::make_error(fmt::format("window not found: {}", label)); }

int whole(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

WindowHost::WindowHost(Deliver deliver) : deliver_(std::move(deliver)) {
    WindowState main;
    main.width = shell::manifest::kWindowWidth;
    main.height = shell::manifest::kWindowHeight;
    main.min_width = shell::manifest::kWindowMinWidth;
    main.min_height = shell::manifest::kWindowMinHeight;
    main.x = (kScreenWidth - main.width) / 2;
    main.y = (kScreenHeight - main.height) / 2;
    main.title = shell::manifest::kProductName;
    windows_.emplace(shell::manifest::kMainWindowLabel, main);
}

void WindowHost::record(const std::string& window, const std::string& command, const api::Json& args) {
    std::lock_guard lock(mutex_);
    log_.push_back(OJson{{"window", window}, {"cmd", command}, {"args", OJson(args)}});
}

OJson WindowHost::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void WindowHost::clear_log() {
    std::lock_guard lock(mutex_);
    log_ = OJson::array();
}

std::vector<std::string> WindowHost::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
}

void WindowHost::resized(const std::string& label, const WindowState& w) {
    deliver_(label, "window:resized", OJson{{"width", w.width}, {"height", w.height}});
}

void WindowHost::moved(const std::string& label, const WindowState& w) {
    deliver_(label, "window:moved", OJson{{"x", w.x}, {"y", w.y}});
}

// One window has the focus at a time, as on a desktop.
void WindowHost::set_focus(const std::string& label, bool focused) {
    for (auto& [other, w] : windows_) {
        const bool now = other == label ? focused : (focused ? false : w.focused);
        if (now == w.focused) continue;
        w.focused = now;
        deliver_(other, "window:focus", OJson(now));
    }
}

orl::Result<OJson> WindowHost::command(const std::string& label, const std::string& command,
                                       const shell::WindowArgs& args) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return not_found(label);
    WindowState& w = found->second;
    const OJson done = nullptr;

    if (command == "inner_size" || command == "outer_size") return OJson{{"width", w.width}, {"height", w.height}};
    if (command == "inner_position" || command == "outer_position") return OJson{{"x", w.x}, {"y", w.y}};
    if (command == "scale_factor") return OJson(1.0);
    if (command == "is_visible") return OJson(w.visible);
    if (command == "is_focused") return OJson(w.focused);
    if (command == "is_maximized") return OJson(w.maximized);
    if (command == "is_minimized") return OJson(w.minimized);
    if (command == "is_fullscreen") return OJson(w.fullscreen);
    if (command == "is_resizable") return OJson(w.resizable);
    if (command == "is_decorated") return OJson(label == shell::manifest::kMainWindowLabel);
    if (command == "title") return OJson(w.title);

    if (command == "show") w.visible = true;
    else if (command == "unminimize") w.minimized = false;
    else if (command == "set_focus") {
        w.visible = true;
        w.minimized = false;
        set_focus(label, true);
    } else if (command == "close") {
        // The main window hides to the tray; any other window goes.
        if (label == shell::manifest::kMainWindowLabel) {
            w.visible = false;
            set_focus(label, false);
        } else {
            windows_.erase(found);
        }
    } else if (command == "center") {
        w.x = (kScreenWidth - w.width) / 2;
        w.y = (kScreenHeight - w.height) / 2;
        moved(label, w);
    } else if (command == "unmaximize") w.maximized = false;
    else if (command == "internal_toggle_maximize") w.maximized = !w.maximized;
    else if (command == "set_fullscreen") w.fullscreen = args.value.value_or(false);
    else if (command == "set_resizable") w.resizable = args.value.value_or(true);
    else if (command == "set_size") {
        // As a window manager does: never below the minimum size.
        w.width = std::max(whole(args.width), w.min_width);
        w.height = std::max(whole(args.height), w.min_height);
        resized(label, w);
    } else if (command == "set_min_size") {
        w.min_width = whole(args.width);
        w.min_height = whole(args.height);
        if (w.width < w.min_width || w.height < w.min_height) {
            w.width = std::max(w.width, w.min_width);
            w.height = std::max(w.height, w.min_height);
            resized(label, w);
        }
    } else if (command == "set_position") {
        w.x = whole(args.x);
        w.y = whole(args.y);
        moved(label, w);
    } else if (command != "start_dragging") {
        return orl::make_error(fmt::format("plugin:window|{} is not available in the test bridge", command));
    }
    return done;
}

orl::Status WindowHost::create(const shell::NewWindow& spec) {
    std::lock_guard lock(mutex_);
    if (windows_.count(spec.label)) return orl::make_error(fmt::format("a window labelled {} already exists", spec.label));
    WindowState w;
    w.width = spec.width;
    w.height = spec.height;
    w.title = spec.title;
    w.always_on_top = spec.always_on_top;
    w.x = spec.x.value_or((kScreenWidth - spec.width) / 2);
    w.y = spec.y.value_or((kScreenHeight - spec.height) / 2);
    w.resizable = spec.resizable;
    w.focused = false;
    windows_.emplace(spec.label, w);
    return {};
}

orl::Status WindowHost::apply(const std::string& label, const std::string& event, const api::Json& args) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return not_found(label);
    WindowState& w = found->second;
    const auto number = [&args](const char* key) -> std::optional<int> {
        if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return std::nullopt;
        return whole(args[key].get<double>());
    };
    if (event == "focus") {
        w.visible = true;
        w.minimized = false;
        set_focus(label, true);
    } else if (event == "blur") {
        set_focus(label, false);
    } else if (event == "minimize" || event == "hide") {
        if (event == "hide") w.visible = false;
        else w.minimized = true;
        set_focus(label, false);
    } else if (event == "show") {
        w.visible = true;
    } else if (event == "resize") {
        const auto width = number("width"), height = number("height");
        if (!width || !height) return orl::make_error("resize needs width and height");
        w.width = *width;
        w.height = *height;
        resized(label, w);
    } else if (event == "move") {
        const auto x = number("x"), y = number("y");
        if (!x || !y) return orl::make_error("move needs x and y");
        w.x = *x;
        w.y = *y;
        moved(label, w);
    } else {
        return orl::make_error(fmt::format("unknown window event: {}", event));
    }
    return {};
}

}  // namespace testbridge
