#pragma once
// The tray icon (a StatusNotifierItem through libayatana-appindicator) with
// its menu: show the main window, separator, quit.

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"

namespace desktop {

class DesktopApp;

class Tray {
public:
    // Decodes the program icon, builds the menu and the indicator `id`
    // (the program's own by default) with `title`.
    static orl::Result<std::unique_ptr<Tray>> create(DesktopApp& app, const std::filesystem::path& icon_dir,
                                                     const std::string& id, const std::string& title);
    ~Tray();

    // Whether a tray host shows the icon; without one a hidden window could
    // not be brought back.
    bool has_host() const { return connected_; }
    const std::string& id() const { return id_; }

private:
    Tray() = default;
    static void on_connection_changed(void* indicator, int connected, void* self);

    void* indicator_ = nullptr;  // AppIndicator*
    void* menu_ = nullptr;       // GtkWidget*
    bool connected_ = false;
    std::string id_;
};

}  // namespace desktop
