#pragma once
// What the framework commands act on in the desktop program: its GTK
// windows, the XDG start-at-login entry, deep links, the save dialog and
// the process.

#include "shell/desktop/desktop_app.h"
#include "shell/framework_commands.h"

namespace desktop {

class GtkFrameworkHost final : public shell::FrameworkHost {
public:
    explicit GtkFrameworkHost(DesktopApp& app) : app_(app) {}

    std::vector<std::string> window_labels() override;
    orl::Result<api::OJson> window_command(const std::string& label, const std::string& command,
                                           const shell::WindowArgs& args) override;
    orl::Status create_window(const shell::NewWindow& window) override;
    orl::Status enable_autostart() override;
    orl::Status disable_autostart() override;
    bool autostart_enabled() override;
    std::optional<std::string> current_deep_link() override { return app_.current_deep_link(); }
    void save_dialog(const std::string& window, const std::string& title, const std::string& default_path,
                     std::function<void(std::optional<std::string>)> done) override;
    void open_dialog(const std::string& window, const std::string& title, const std::vector<std::string>& extensions,
                     std::function<void(std::optional<std::string>)> done) override;
    void request_exit(int code) override { app_.request_exit(code); }
    void request_restart() override { app_.request_restart(); }
    orl::Status open_uri(const std::string& uri) override;
    orl::Result<shell::TrayHandle> create_tray(const shell::NewTray& tray) override { return app_.add_tray(tray); }
    void set_listening(const std::string& window, const std::string& event, bool on) override {
        app_.set_listening(window, event, on);
    }

private:
    DesktopApp& app_;
};

}  // namespace desktop
