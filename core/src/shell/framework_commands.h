#pragma once
// The framework's own commands that the page calls ("plugin:<area>|<name>"):
// windows, events, start at login, deep links, dialogs, notifications,
// process, shell, analytics and path. Their arguments are decoded like every
// other command's; what they act on is the host's (the desktop's windows).
// The grants are checked by the bridge before a call reaches them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/command_surface.h"
#include "common/result.h"
#include "shell/analytics.h"
#include "update/config.h"

namespace shell {

// The decoded arguments of a window command; each command reads its own.
struct WindowArgs {
    std::optional<bool> value;
    double width = 0, height = 0, x = 0, y = 0;
};

struct NewWindow {
    std::string label;
    std::string title;
    int width = 320;
    int height = 420;
    bool always_on_top = true;
    // Where the window's top left corner goes, in screen coordinates; without
    // both the desktop places it.
    std::optional<int> x, y;
    bool decorations = true;
    bool resizable = true;
    bool skip_taskbar = false;
};

// A tray icon the page asks for: the program's icon and menu, under an id
// of its own (none: the host picks one) and a title.
struct NewTray {
    std::optional<std::string> id;
    std::optional<std::string> title;
};

// The page's handle of a tray icon: a resource number and the icon's id.
struct TrayHandle {
    std::uint32_t rid = 0;
    std::string id;
};

class FrameworkHost {
public:
    virtual ~FrameworkHost() = default;

    virtual std::vector<std::string> window_labels() = 0;
    // One window command ("show", "is_visible", "inner_size", ...) on the
    // window `label`: null for actions, the answer for queries; "window not
    // found: {}" for an unknown label.
    virtual orl::Result<api::OJson> window_command(const std::string& label, const std::string& command,
                                                   const WindowArgs& args) = 0;
    virtual orl::Status create_window(const NewWindow& window) = 0;

    virtual orl::Status enable_autostart() = 0;
    virtual orl::Status disable_autostart() = 0;
    virtual bool autostart_enabled() = 0;
    virtual std::optional<std::string> current_deep_link() = 0;

    // Asks where to save; `done` gets the chosen path, or none when the
    // user cancelled. Called on the UI thread.
    virtual void save_dialog(const std::string& window, const std::string& title, const std::string& default_path,
                             std::function<void(std::optional<std::string>)> done) = 0;
    // Asks which file to open, offering the files whose names end in one of
    // `extensions` (".csv"; none: every file); `done` as for save_dialog.
    virtual void open_dialog(const std::string& window, const std::string& title,
                             const std::vector<std::string>& extensions,
                             std::function<void(std::optional<std::string>)> done) = 0;

    virtual void request_exit(int code) = 0;
    virtual void request_restart() = 0;
    virtual orl::Status open_uri(const std::string& uri) = 0;
    // A second id of the same icon is refused.
    virtual orl::Result<TrayHandle> create_tray(const NewTray& tray) = 0;

    // The page of window `window` gained its first listener of `event` (on)
    // or lost its last (off). A host without pages has nothing to track.
    virtual void set_listening(const std::string& /*window*/, const std::string& /*event*/, bool /*on*/) {}
};

// Every window command, by kind of answer.
const std::vector<std::string>& window_actions();

// `updater` is the update service the framework's update check asks;
// `analytics` is the host's client, which outlives the surface.
void register_framework_commands(api::CommandSurface& surface, FrameworkHost& host, const update::UpdaterConfig& updater,
                                 AnalyticsClient& analytics);

// A host without windows, desktop or process control: every operation fails
// with the not-available text. It lets a host that has none of these still
// list the framework commands in its description.
std::unique_ptr<FrameworkHost> windowless_framework_host();

// The last component of `path` ("/a/b.txt/" gives "b.txt"), without `ext`
// when it ends with that; "path has no base name: {}" for "/", "" or "..".
orl::Result<std::string> path_basename(const std::string& path, const std::optional<std::string>& ext);

// The text for a framework command the program does not have.
std::string framework_not_available_text(const std::string& name);

}  // namespace shell
