#pragma once
// The tray icon (a StatusNotifierItem through libayatana-appindicator) with
// its menu: show the main window, separator, quit.

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "shell/desktop/glib_holders.h"

using AppIndicator = struct _AppIndicator;
using GtkWidget = struct _GtkWidget;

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

    // The menu outlives the indicator that shows it.
    GRef<GtkWidget> menu_;
    GRef<AppIndicator> indicator_;
    bool connected_ = false;
    std::string id_;
};

}  // namespace desktop
