#include "shell/desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "shell/desktop/desktop_app.h"
#include "shell/desktop/embedded_assets.h"
#include "shell/desktop/glib_holders.h"
#include "shell/manifest.h"

namespace desktop {

namespace {

struct ItemBinding {
    DesktopApp* app;
    std::string id;
};

GtkWidget* menu_item(DesktopApp& app, const std::string& text, const std::string& id) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    auto* binding = new ItemBinding{&app, id};
    g_signal_connect_data(item, "activate",
                          G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                              auto* b = static_cast<ItemBinding*>(data);
                              b->app->on_tray_menu_event(b->id);
                          }),
                          binding, [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); },
                          GConnectFlags(0));
    return item;
}

}  // namespace

orl::Result<std::unique_ptr<Tray>> Tray::create(DesktopApp& app, const std::filesystem::path& icon_dir,
                                                const std::string& id, const std::string& title) {
    // The indicator takes its icon by name from a folder: the embedded icon
    // is checked by decoding it, then written there.
    const std::string icon = icon_png();
    {
        GErrorHolder error;
        const GRef<GInputStream> stream(
            g_memory_input_stream_new_from_data(icon.data(), static_cast<gssize>(icon.size()), nullptr));
        const GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_stream(stream.get(), nullptr, error.out()));
        if (!pixbuf) return orl::make_error(fmt::format("tray icon: {}", error.message_or("no image data")));
    }
    std::error_code ec;
    std::filesystem::create_directories(icon_dir, ec);
    const auto icon_file = icon_dir / (std::string(shell::manifest::kIdentifier) + ".png");
    {
        std::ofstream out(icon_file, std::ios::binary | std::ios::trunc);
        out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
        if (!out) return orl::make_error(fmt::format("tray icon: cannot write {}", icon_file.string()));
    }

    std::unique_ptr<Tray> tray(new Tray());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu),
                          menu_item(app, fmt::format("Abrir {}", shell::manifest::kProductName), "show"));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(app, "Sair", "quit"));
    gtk_widget_show_all(menu);
    tray->menu_ = sink_ref(menu);

    GRef<AppIndicator> made(app_indicator_new_with_path(id.c_str(), shell::manifest::kIdentifier,
                                                        APP_INDICATOR_CATEGORY_COMMUNICATIONS, icon_dir.c_str()));
    if (!made) return orl::make_error("tray: the indicator could not be created");
    AppIndicator* indicator = made.get();
    app_indicator_set_title(indicator, title.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&Tray::on_connection_changed),
                     tray.get());
    tray->indicator_ = std::move(made);
    tray->id_ = id;

    std::fputs("[tray] created\n", stderr);
    return tray;
}

void Tray::on_connection_changed(void*, int connected, void* self) {
    // Told on the line the tray's other news goes to: until the host has
    // answered, closing the window minimises it instead of hiding it.
    static_cast<Tray*>(self)->connected_ = connected;
    std::fputs(connected ? "[tray] host connected\n" : "[tray] host gone\n", stderr);
}

Tray::~Tray() {
    // Should anything else still hold the indicator, its news must not
    // reach a tray that is gone.
    if (indicator_) g_signal_handlers_disconnect_by_data(indicator_.get(), this);
}

}  // namespace desktop
