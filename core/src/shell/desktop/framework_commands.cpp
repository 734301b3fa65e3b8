#include "shell/desktop/framework_commands.h"

#include <filesystem>

#include <fmt/format.h>

#include "shell/analytics.h"
#include "shell/desktop/registration.h"
#include "shell/framework_grants.h"
#include "common/log.h"
#include "shell/manifest.h"

namespace desktop {

namespace {

using api::Answer;
using api::Json;
using api::OJson;

Answer ok(OJson value = nullptr) { return Answer{true, std::move(value)}; }
Answer fail(std::string text) { return Answer{false, OJson(std::move(text))}; }
Answer status_answer(const orl::Status& status) { return status ? ok() : fail(status.message()); }

std::string text_arg(const Json& args, const char* key, const std::string& fallback = "") {
    if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
    return fallback;
}

std::optional<double> number_arg(const Json& args, const char* key) {
    if (args.is_object() && args.contains(key) && args[key].is_number()) return args[key].get<double>();
    return std::nullopt;
}

bool bool_arg(const Json& args, const char* key, bool fallback = false) {
    if (args.is_object() && args.contains(key) && args[key].is_boolean()) return args[key].get<bool>();
    return fallback;
}

OJson size_json(int w, int h) { return OJson{{"width", w}, {"height", h}}; }

// Window commands act on the window named by `label`, else on the caller.
Answer window_command(DesktopApp& app, AppWindow& caller, const std::string& command, const Json& args) {
    if (command == "get_all_windows") {
        OJson labels = OJson::array();
        for (AppWindow* w : app.windows()) labels.push_back(w->label);
        return ok(labels);
    }
    AppWindow* target = app.find_window(text_arg(args, "label", caller.label));
    if (!target) return fail(fmt::format("window not found: {}", text_arg(args, "label", caller.label)));
    GtkWindow* w = target->window;
    GtkWidget* widget = GTK_WIDGET(w);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);

    if (command == "show") { gtk_widget_show(widget); return ok(); }
    if (command == "unminimize") { gtk_window_deiconify(w); return ok(); }
    if (command == "set_focus") { gtk_window_present(w); return ok(); }
    if (command == "close") { gtk_window_close(w); return ok(); }
    if (command == "center") { gtk_window_set_position(w, GTK_WIN_POS_CENTER_ALWAYS); gtk_window_set_position(w, GTK_WIN_POS_NONE); return ok(); }
    if (command == "unmaximize") { gtk_window_unmaximize(w); return ok(); }
    if (command == "internal_toggle_maximize") {
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w); else gtk_window_maximize(w);
        return ok();
    }
    if (command == "set_fullscreen") {
        if (bool_arg(args, "value")) gtk_window_fullscreen(w); else gtk_window_unfullscreen(w);
        return ok();
    }
    if (command == "set_resizable") { gtk_window_set_resizable(w, bool_arg(args, "value", true)); return ok(); }
    if (command == "set_size" || command == "set_min_size") {
        auto width = number_arg(args, "width");
        auto height = number_arg(args, "height");
        if (!width || !height) return fail(fmt::format("{}: width and height are required", command));
        if (command == "set_size") {
            gtk_window_resize(w, static_cast<int>(*width), static_cast<int>(*height));
        } else {
            GdkGeometry hints{};
            hints.min_width = static_cast<int>(*width);
            hints.min_height = static_cast<int>(*height);
            gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        return ok();
    }
    if (command == "set_position") {
        auto x = number_arg(args, "x");
        auto y = number_arg(args, "y");
        if (!x || !y) return fail("set_position: x and y are required");
        gtk_window_move(w, static_cast<int>(*x), static_cast<int>(*y));
        return ok();
    }
    if (command == "inner_size" || command == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return ok(size_json(width, height));
    }
    if (command == "inner_position" || command == "outer_position") {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        return ok(OJson{{"x", x}, {"y", y}});
    }
    if (command == "scale_factor") return ok(gtk_widget_get_scale_factor(widget));
    if (command == "is_visible") return ok(static_cast<bool>(gtk_widget_get_visible(widget)));
    if (command == "is_focused") return ok(static_cast<bool>(gtk_window_is_active(w)));
    if (command == "is_maximized") return ok(static_cast<bool>(gtk_window_is_maximized(w)));
    if (command == "is_minimized") return ok((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (command == "is_fullscreen") return ok((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (command == "is_resizable") return ok(static_cast<bool>(gtk_window_get_resizable(w)));
    if (command == "is_decorated") return ok(static_cast<bool>(gtk_window_get_decorated(w)));
    if (command == "title") return ok(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
    return fail(fmt::format("plugin:window|{} is not available on this platform", command));
}

void save_dialog(DesktopApp& app, AppWindow& caller, const Json& args, api::Responder respond) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        text_arg(args, "title", "Salvar").c_str(), caller.window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::filesystem::path suggested = text_arg(args, "defaultPath");
    if (!suggested.empty()) {
        if (suggested.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
    }
    auto* pending = new api::Responder(std::move(respond));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         std::unique_ptr<api::Responder> answer(static_cast<api::Responder*>(data));
                         OJson path = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                             if (file) path = std::string(file);
                             g_free(file);
                         }
                         (*answer)(Answer{true, path});
                         g_object_unref(d);
                     }),
                     pending);
    (void)app;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void dispatch_framework_command(DesktopApp& app, AppWindow& caller, const std::string& name, const Json& args,
                                api::Responder respond) {
    if (!shell::framework_command_granted(name, caller.label, true)) {
        respond(fail(fmt::format("{} not allowed on window \"{}\"", name, caller.label)));
        return;
    }
    const auto bar = name.find('|');
    const std::string area = name.substr(7, bar - 7);
    const std::string command = name.substr(bar + 1);

    if (area == "window") return respond(window_command(app, caller, command, args));
    if (area == "app") {
        if (command == "version") return respond(ok(shell::manifest::kVersion));
        if (command == "name") return respond(ok(shell::manifest::kProductName));
        if (command == "identifier") return respond(ok(shell::manifest::kIdentifier));
    }
    if (area == "event" && command == "emit") {
        app.emit(text_arg(args, "event"), args.is_object() && args.contains("payload") ? OJson(args["payload"]) : OJson());
        return respond(ok());
    }
    if (area == "event" && (command == "listen" || command == "unlisten")) return respond(ok());
    if (area == "webview" && command == "create_webview_window") {
        const std::string label = text_arg(args, "label");
        if (label != shell::manifest::kFloatingWindowLabel)
            return respond(fail(fmt::format("window label not allowed: {}", label)));
        const int width = static_cast<int>(number_arg(args, "width").value_or(320));
        const int height = static_cast<int>(number_arg(args, "height").value_or(420));
        AppWindow* window = app.create_window(label, text_arg(args, "title", shell::manifest::kProductName),
                                              "#/floating", width, height);
        gtk_window_set_keep_above(window->window, bool_arg(args, "alwaysOnTop", true));
        gtk_widget_show(GTK_WIDGET(window->window));
        return respond(ok());
    }
    if (area == "autostart") {
        if (command == "enable") return respond(status_answer(enable_autostart()));
        if (command == "disable") return respond(status_answer(disable_autostart()));
        if (command == "is_enabled") return respond(ok(autostart_enabled()));
    }
    if (area == "deep-link" && command == "get_current") {
        if (auto url = app.current_deep_link()) return respond(ok(OJson::array({*url})));
        return respond(ok());
    }
    if (area == "dialog" && command == "save") return save_dialog(app, caller, args, std::move(respond));
    if (area == "notification") {
        if (command == "is_permission_granted") return respond(ok(true));
        if (command == "request_permission" || command == "permission_state") return respond(ok("granted"));
        if (command == "notify" || command == "show") {
            app.notify(text_arg(args, "title"), text_arg(args, "body"));
            return respond(ok());
        }
    }
    if (area == "process") {
        if (command == "exit") {
            respond(ok());
            app.request_exit(static_cast<int>(number_arg(args, "code").value_or(0)));
            return;
        }
        if (command == "restart") {
            respond(ok());
            app.request_restart();
            return;
        }
    }
    if (area == "shell" && command == "open") {
        const std::string url = text_arg(args, "path");
        if (!shell::shell_open_allowed(url)) return respond(fail(fmt::format("url not allowed: {}", url)));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "cannot open";
            if (error) g_error_free(error);
            return respond(fail(text));
        }
        return respond(ok());
    }
    if (area == "analytics" && command == "track_event") {
        const OJson props = args.is_object() && args.contains("props") ? OJson(args["props"]) : OJson::object();
        shell::analytics().track(text_arg(args, "event"), props);
        return respond(ok());
    }
    if (area == "path" && command == "join") {
        std::filesystem::path joined;
        if (args.is_object() && args.contains("paths") && args["paths"].is_array())
            for (const auto& part : args["paths"])
                if (part.is_string()) joined /= part.get<std::string>();
        return respond(ok(joined.string()));
    }
    respond(fail(fmt::format("{} is not available on this platform", name)));
}

}  // namespace desktop
