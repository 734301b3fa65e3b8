#include "shell/framework_commands.h"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "database/database.h"
#include "shell/analytics.h"
#include "shell/file_commands.h"
#include "shell/framework_grants.h"
#include "shell/manifest.h"
#include "update/channel.h"
#include "update/config.h"
#include "update/release.h"

namespace shell {
namespace {

using api::CommandContext;
using api::OJson;
using api::Responder;

constexpr const char* kWindowPrefix = "plugin:window|";

std::string window_name(const std::string& command) { return kWindowPrefix + command; }

// Window commands act on the window named by `label`, else on the caller.
std::string target(const CommandContext& ctx, const std::optional<std::string>& label) {
    return label.value_or(ctx.window);
}

// Each command's arguments, the others left at their defaults.
WindowArgs flag_args(bool value) {
    WindowArgs args;
    args.value = value;
    return args;
}
WindowArgs size_args(double width, double height) {
    WindowArgs args;
    args.width = width;
    args.height = height;
    return args;
}
WindowArgs position_args(double x, double y) {
    WindowArgs args;
    args.x = x;
    args.y = y;
    return args;
}

void register_window_commands(api::CommandSurface& surface, FrameworkHost& host) {
    surface.add_sync(window_name("get_all_windows"), {}, [&host]() -> orl::Result<std::vector<std::string>> {
        return host.window_labels();
    });
    for (const std::string& command : window_actions()) {
        surface.add_sync(window_name(command), {"label"},
                         [&host, command](CommandContext ctx, std::optional<std::string> label) -> orl::Status {
                             auto done = host.window_command(target(ctx, label), command, {});
                             if (!done) return done.error();
                             return {};
                         });
    }
    for (const char* command : {"set_fullscreen", "set_resizable"}) {
        surface.add_sync(window_name(command), {"label", "value"},
                         [&host, command = std::string(command)](CommandContext ctx, std::optional<std::string> label,
                                                                 bool value) -> orl::Status {
                             auto done = host.window_command(target(ctx, label), command, flag_args(value));
                             if (!done) return done.error();
                             return {};
                         });
    }
    for (const char* command : {"set_size", "set_min_size"}) {
        surface.add_sync(window_name(command), {"label", "width", "height"},
                         [&host, command = std::string(command)](CommandContext ctx, std::optional<std::string> label,
                                                                 double width, double height) -> orl::Status {
                             auto done = host.window_command(target(ctx, label), command,
                                                             size_args(width, height));
                             if (!done) return done.error();
                             return {};
                         });
    }
    surface.add_sync(window_name("set_position"), {"label", "x", "y"},
                     [&host](CommandContext ctx, std::optional<std::string> label, double x, double y) -> orl::Status {
                         auto done = host.window_command(target(ctx, label), "set_position", position_args(x, y));
                         if (!done) return done.error();
                         return {};
                     });
    struct Query {
        const char* command;
        const char* type;
    };
    for (const Query query :
         {Query{"inner_size", "{ width: number; height: number }"}, Query{"outer_size", "{ width: number; height: number }"},
          Query{"inner_position", "{ x: number; y: number }"}, Query{"outer_position", "{ x: number; y: number }"},
          Query{"scale_factor", "number"}, Query{"is_visible", "boolean"}, Query{"is_focused", "boolean"},
          Query{"is_maximized", "boolean"}, Query{"is_minimized", "boolean"}, Query{"is_fullscreen", "boolean"},
          Query{"is_resizable", "boolean"}, Query{"is_decorated", "boolean"}, Query{"title", "string"}}) {
        surface
            .add_sync(window_name(query.command), {"label"},
                      [&host, command = std::string(query.command)](
                          CommandContext ctx, std::optional<std::string> label) -> orl::Result<OJson> {
                          return host.window_command(target(ctx, label), command, {});
                      })
            .returns(query.type);
    }
}

class WindowlessHost final : public FrameworkHost {
public:
    std::vector<std::string> window_labels() override { return {}; }
    orl::Result<OJson> window_command(const std::string&, const std::string& command, const WindowArgs&) override {
        return unavailable(window_name(command));
    }
    orl::Status create_window(const NewWindow&) override { return unavailable("plugin:webview|create_webview_window"); }
    orl::Status enable_autostart() override { return unavailable("plugin:autostart|enable"); }
    orl::Status disable_autostart() override { return unavailable("plugin:autostart|disable"); }
    bool autostart_enabled() override { return false; }
    std::optional<std::string> current_deep_link() override { return std::nullopt; }
    void save_dialog(const std::string&, const std::string&, const std::string&,
                     std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    void open_dialog(const std::string&, const std::string&, const std::vector<std::string>&,
                     std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    void request_exit(int) override {}
    void request_restart() override {}
    orl::Status open_uri(const std::string&) override { return unavailable("plugin:shell|open"); }
    orl::Result<TrayHandle> create_tray(const NewTray&) override { return unavailable("plugin:tray|new"); }

private:
    static orl::Error unavailable(const std::string& name) { return orl::make_error(framework_not_available_text(name)); }
};

}  // namespace

std::unique_ptr<FrameworkHost> windowless_framework_host() { return std::make_unique<WindowlessHost>(); }

const std::vector<std::string>& window_actions() {
    static const std::vector<std::string> actions{"show",       "unminimize", "set_focus",
                                                  "close",      "center",     "unmaximize",
                                                  "internal_toggle_maximize", "start_dragging"};
    return actions;
}

orl::Result<std::string> path_basename(const std::string& path, const std::optional<std::string>& ext) {
    std::string_view rest = path;
    // Trailing separators and "." steps name the folder they end.
    while (true) {
        while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
        if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "/.") rest.remove_suffix(2);
        else break;
    }
    const auto slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return orl::make_error(fmt::format("path has no base name: {}", path));
    std::string name(last);
    if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    return name;
}

std::string framework_not_available_text(const std::string& name) {
    return fmt::format("{} is not available on this platform", name);
}

void register_framework_commands(api::CommandSurface& surface, FrameworkHost& host, const update::UpdaterConfig& updater,
                                 AnalyticsClient& analytics) {
    register_window_commands(surface, host);

    surface.add_sync("plugin:app|version", {}, []() -> orl::Result<std::string> { return std::string(manifest::kVersion); });
    surface.add_sync("plugin:app|name", {}, []() -> orl::Result<std::string> { return std::string(manifest::kProductName); });
    surface.add_sync("plugin:app|identifier", {},
                     []() -> orl::Result<std::string> { return std::string(manifest::kIdentifier); });

    surface.add_sync("plugin:event|emit", {"event", "payload"},
                     [](CommandContext ctx, std::string event, std::optional<api::Json> payload) -> orl::Status {
                         if (ctx.app) ctx.app->emit(event, payload ? OJson(*payload) : OJson());
                         return {};
                     });
    // The page's listeners live in the page; it names the event when its
    // first listener comes and its last goes, so that the costly events go
    // only where someone listens.
    for (const bool on : {true, false}) {
        surface.add_sync(on ? "plugin:event|listen" : "plugin:event|unlisten", {"event"},
                         [&host, on](CommandContext ctx, std::optional<std::string> event) -> orl::Status {
                             if (event && !ctx.window.empty()) host.set_listening(ctx.window, *event, on);
                             return {};
                         });
    }

    surface.add_sync("plugin:webview|create_webview_window",
                     {"label", "title", "width", "height", "alwaysOnTop", "x", "y", "decorations", "resizable",
                      "skipTaskbar"},
                     [&host](std::string label, std::optional<std::string> title, std::optional<double> width,
                             std::optional<double> height, std::optional<bool> always_on_top, std::optional<double> x,
                             std::optional<double> y, std::optional<bool> decorations, std::optional<bool> resizable,
                             std::optional<bool> skip_taskbar) -> orl::Status {
                         // The floating call window is the only one the page may open.
                         if (label != manifest::kFloatingWindowLabel)
                             return orl::make_error(fmt::format("window label not allowed: {}", label));
                         NewWindow window;
                         window.label = label;
                         window.title = title.value_or(manifest::kProductName);
                         window.width = static_cast<int>(width.value_or(320));
                         window.height = static_cast<int>(height.value_or(420));
                         window.always_on_top = always_on_top.value_or(true);
                         if (x && y) {
                             window.x = static_cast<int>(std::lround(*x));
                             window.y = static_cast<int>(std::lround(*y));
                         }
                         window.decorations = decorations.value_or(true);
                         window.resizable = resizable.value_or(true);
                         window.skip_taskbar = skip_taskbar.value_or(false);
                         return host.create_window(window);
                     });

    surface.add_sync("plugin:autostart|enable", {}, [&host]() { return host.enable_autostart(); });
    surface.add_sync("plugin:autostart|disable", {}, [&host]() { return host.disable_autostart(); });
    surface.add_sync("plugin:autostart|is_enabled", {},
                     [&host]() -> orl::Result<bool> { return host.autostart_enabled(); });

    surface.add_sync("plugin:deep-link|get_current", {},
                     [&host]() -> orl::Result<std::optional<std::vector<std::string>>> {
                         if (auto url = host.current_deep_link()) return std::optional(std::vector<std::string>{*url});
                         return std::optional<std::vector<std::string>>();
                     });

    surface.add_deferred("plugin:dialog|save", {"title", "defaultPath"},
                         [&host](CommandContext ctx, Responder respond, std::optional<std::string> title,
                                 std::optional<std::string> default_path) {
                             host.save_dialog(ctx.window, title.value_or("Salvar"), default_path.value_or(""),
                                              [respond = std::move(respond)](std::optional<std::string> path) {
                                                  respond(api::Answer{true, path ? OJson(*path) : OJson(nullptr)});
                                              });
                         })
        .returns("string | null");
    register_file_commands(surface, host);

    surface.add_sync("plugin:notification|is_permission_granted", {}, []() -> orl::Result<bool> { return true; });
    for (const char* name : {"plugin:notification|request_permission", "plugin:notification|permission_state"})
        surface.add_sync(name, {}, []() -> orl::Result<std::string> { return std::string("granted"); });
    for (const char* name : {"plugin:notification|notify", "plugin:notification|show"})
        surface.add_sync(name, {"title", "body"},
                         [](CommandContext ctx, std::optional<std::string> title,
                            std::optional<std::string> body) -> orl::Status {
                             if (ctx.app) ctx.app->notify(title.value_or(""), body.value_or(""));
                             return {};
                         });

    // Answered before the host acts, so the page's call settles while there
    // is still a page.
    surface.add_deferred("plugin:process|exit", {"code"},
                         [&host](CommandContext, Responder respond, std::optional<std::int32_t> code) {
                             respond(api::Answer{true, OJson(nullptr)});
                             host.request_exit(code.value_or(0));
                         })
        .returns("null");
    surface.add_deferred("plugin:process|restart", {}, [&host](CommandContext, Responder respond) {
        respond(api::Answer{true, OJson(nullptr)});
        host.request_restart();
    }).returns("null");

    // The URL goes to the desktop's default handler as one argument, never
    // through a shell, and no program of the page's choosing is started.
    surface.add_sync("plugin:shell|open", {"path", "with"},
                     [&host](std::string url, std::optional<std::string> with) -> orl::Status {
                         if (with && !with->empty()) return orl::make_error("opening with a chosen program is not allowed");
                         if (!shell_open_allowed(url)) return orl::make_error(fmt::format("url not allowed: {}", url));
                         return host.open_uri(shell_open_target(url));
                     });

    surface.add_sync("plugin:analytics|track_event", {"event", "props"},
                     [&analytics](std::string event, std::optional<api::Json> props) -> orl::Status {
                         analytics.track(event, props ? OJson(*props) : OJson::object());
                         return {};
                     });

    surface.add_sync("plugin:path|basename", {"path", "ext"},
                     [](std::string path, std::optional<std::string> ext) { return path_basename(path, ext); });

    surface
        .add_sync("plugin:tray|new", {"options"},
                  [&host](std::optional<api::Json> options) -> orl::Result<OJson> {
                      NewTray tray;
                      if (options && !options->is_null()) {
                          if (!options->is_object()) return orl::make_error("tray options must be an object");
                          for (const char* key : {"id", "title"}) {
                              const auto it = options->find(key);
                              if (it == options->end() || it->is_null()) continue;
                              if (!it->is_string()) return orl::make_error(fmt::format("tray {} must be a string", key));
                              (std::string(key) == "id" ? tray.id : tray.title) = it->get<std::string>();
                          }
                      }
                      auto made = host.create_tray(tray);
                      if (!made) return made.error();
                      return OJson::array({made->rid, made->id});
                  })
        .returns("[number, string]");

    // The program's own update check, in the framework's form: null when
    // nothing is newer. Installing stays with the program's own commands,
    // which verify the package's signature.
    surface
        .add_async("plugin:updater|check", {}, [config = updater](const CommandContext&) -> orl::Result<OJson> {
            auto release = update::check_for_update(config, update::read_channel(database::instance()));
            if (!release) return release.error();
            if (!*release) return OJson(nullptr);
            const update::Release& found = **release;
            return OJson{{"currentVersion", config.current_version},
                         {"version", found.version},
                         {"date", found.date ? OJson(*found.date) : OJson(nullptr)},
                         {"body", found.notes ? OJson(*found.notes) : OJson(nullptr)}};
        })
        .returns("{ currentVersion: string; version: string; date: string | null; body: string | null } | null");

    surface.add_sync("plugin:path|join", {"paths"}, [](std::vector<std::string> parts) -> orl::Result<std::string> {
        std::filesystem::path joined;
        for (const auto& part : parts) joined /= part;
        return joined.string();
    });
}

}  // namespace shell
