#include "shell/desktop/framework_host.h"

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "shell/desktop/glib_holders.h"
#include "shell/desktop/registration.h"
#include "shell/framework_commands.h"

namespace desktop {

namespace {

using api::OJson;

OJson size_json(int w, int h) { return OJson{{"width", w}, {"height", h}}; }

}  // namespace

std::vector<std::string> GtkFrameworkHost::window_labels() {
    std::vector<std::string> labels;
    for (AppWindow* w : app_.windows()) labels.push_back(w->label);
    return labels;
}

orl::Result<OJson> GtkFrameworkHost::window_command(const std::string& label, const std::string& command,
                                                    const shell::WindowArgs& args) {
    AppWindow* target = app_.find_window(label);
    if (!target) return orl::make_error(fmt::format("window not found: {}", label));
    GtkWindow* w = target->window;
    GtkWidget* widget = GTK_WIDGET(w);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    const OJson done = nullptr;

    if (command == "show") { gtk_widget_show(widget); return done; }
    if (command == "unminimize") { gtk_window_deiconify(w); return done; }
    if (command == "set_focus") { gtk_window_present(w); return done; }
    if (command == "close") {
        // Both pages may close the floating window as its call ends.
        if (!target->close_pending && gtk_widget_get_realized(widget)) {
            target->close_pending = true;
            gtk_window_close(w);
        }
        return done;
    }
    if (command == "center") {
        gtk_window_set_position(w, GTK_WIN_POS_CENTER_ALWAYS);
        gtk_window_set_position(w, GTK_WIN_POS_NONE);
        return done;
    }
    if (command == "unmaximize") { gtk_window_unmaximize(w); return done; }
    if (command == "start_dragging") {
        // The page asks on a press of the primary button; the move follows the
        // pointer from where it is now, as the window manager's own title bar would.
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
        if (!pointer) return orl::make_error("no pointer to drag with");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        return done;
    }
    if (command == "internal_toggle_maximize") {
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w); else gtk_window_maximize(w);
        return done;
    }
    if (command == "set_fullscreen") {
        if (args.value.value_or(false)) gtk_window_fullscreen(w); else gtk_window_unfullscreen(w);
        return done;
    }
    if (command == "set_resizable") { gtk_window_set_resizable(w, args.value.value_or(true)); return done; }
    if (command == "set_size") {
        gtk_window_resize(w, static_cast<int>(args.width), static_cast<int>(args.height));
        return done;
    }
    if (command == "set_min_size") {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(args.width);
        hints.min_height = static_cast<int>(args.height);
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
        return done;
    }
    if (command == "set_position") {
        gtk_window_move(w, static_cast<int>(args.x), static_cast<int>(args.y));
        return done;
    }
    if (command == "inner_size" || command == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return size_json(width, height);
    }
    if (command == "inner_position" || command == "outer_position") {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        return OJson{{"x", x}, {"y", y}};
    }
    if (command == "scale_factor") return OJson(gtk_widget_get_scale_factor(widget));
    if (command == "is_visible") return OJson(static_cast<bool>(gtk_widget_get_visible(widget)));
    if (command == "is_focused") return OJson(static_cast<bool>(gtk_window_is_active(w)));
    if (command == "is_maximized") return OJson(static_cast<bool>(gtk_window_is_maximized(w)));
    if (command == "is_minimized") return OJson((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (command == "is_fullscreen") return OJson((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (command == "is_resizable") return OJson(static_cast<bool>(gtk_window_get_resizable(w)));
    if (command == "is_decorated") return OJson(static_cast<bool>(gtk_window_get_decorated(w)));
    if (command == "title") return OJson(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
    return orl::make_error(shell::framework_not_available_text("plugin:window|" + command));
}

orl::Status GtkFrameworkHost::create_window(const shell::NewWindow& spec) {
    if (app_.find_window(spec.label)) return orl::make_error(fmt::format("window already exists: {}", spec.label));
    AppWindow* window = app_.create_window(spec.label, spec.title, "#/floating", spec.width, spec.height);
    GtkWindow* w = window->window;
    // All of it before the window is first shown: the window manager reads
    // the state, the frame and the place once, when the window maps.
    gtk_window_set_keep_above(w, spec.always_on_top);
    gtk_window_set_decorated(w, spec.decorations);
    if (!spec.resizable) {
        // A window made unresizable takes its content's natural size, not
        // the one asked for; equal minimum and maximum sizes hold it there.
        GdkGeometry hints{};
        hints.min_width = hints.max_width = spec.width;
        hints.min_height = hints.max_height = spec.height;
        gtk_window_set_geometry_hints(w, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_set_skip_taskbar_hint(w, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, spec.skip_taskbar);
    if (spec.x && spec.y) {
        gtk_window_set_position(w, GTK_WIN_POS_NONE);
        gtk_window_move(w, *spec.x, *spec.y);
    }
    gtk_widget_show(GTK_WIDGET(w));
    return {};
}

orl::Status GtkFrameworkHost::enable_autostart() { return desktop::enable_autostart(); }
orl::Status GtkFrameworkHost::disable_autostart() { return desktop::disable_autostart(); }
bool GtkFrameworkHost::autostart_enabled() { return desktop::autostart_enabled(); }

namespace {

using DialogDone = std::function<void(std::optional<std::string>)>;

// Hands the chosen file, or none, to `done` once the dialog answers, and
// lets the dialog go.
void run_file_dialog(GtkFileChooserNative* dialog, DialogDone done) {
    auto* pending = new DialogDone(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         std::unique_ptr<DialogDone> answer(static_cast<DialogDone*>(data));
                         std::optional<std::string> path;
                         // The dialog's one reference, taken when it was made.
                         const GRef<GtkNativeDialog> dialog(d);
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (const GText file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))); file)
                                 path = std::string(file.get());
                         }
                         (*answer)(std::move(path));
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Where a file saved under a bare name goes first: the desktop's downloads
// folder, as a browser's downloads would.
std::string downloads_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        folder && std::filesystem::is_directory(folder))
        return folder;
    return g_get_home_dir();
}

}  // namespace

void GtkFrameworkHost::save_dialog(const std::string& window, const std::string& title,
                                   const std::string& default_path,
                                   std::function<void(std::optional<std::string>)> done) {
    AppWindow* caller = app_.find_window(window);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), caller ? caller->window : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::filesystem::path suggested = default_path;
    if (!suggested.empty()) {
        gtk_file_chooser_set_current_folder(
            chooser, suggested.has_parent_path() ? suggested.parent_path().c_str() : downloads_folder().c_str());
        gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
    }
    run_file_dialog(dialog, std::move(done));
}

void GtkFrameworkHost::open_dialog(const std::string& window, const std::string& title,
                                   const std::vector<std::string>& extensions,
                                   std::function<void(std::optional<std::string>)> done) {
    AppWindow* caller = app_.find_window(window);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), caller ? caller->window : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!extensions.empty()) {
        // The chooser takes the filter's reference.
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string name;
        for (const std::string& extension : extensions) {
            // GTK 3's patterns are matched case by case: "CONTATOS.CSV" too.
            gtk_file_filter_add_pattern(filter, ("*" + extension).c_str());
            const GText upper(g_utf8_strup(extension.c_str(), -1));
            gtk_file_filter_add_pattern(filter, (std::string("*") + upper.get()).c_str());
            name += (name.empty() ? "*" : ", *") + extension;
        }
        gtk_file_filter_set_name(filter, name.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    run_file_dialog(dialog, std::move(done));
}

orl::Status GtkFrameworkHost::open_uri(const std::string& uri) {
    GErrorHolder error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
        return orl::make_error(error.message_or("cannot open"));
    return {};
}

}  // namespace desktop
