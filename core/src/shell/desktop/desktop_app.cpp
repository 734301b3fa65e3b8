#include "shell/desktop/desktop_app.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "shell/analytics.h"
#include "shell/crash_report.h"
#include "shell/first_frame.h"
#include "shell/deep_link.h"
#include "shell/desktop/embedded_assets.h"
#include "shell/desktop/framework_host.h"
#include "shell/desktop/glib_holders.h"
#include "shell/desktop/registration.h"
#include "shell/desktop/render_node.h"
#include "shell/desktop/tray.h"
#include "shell/desktop/ui_thread.h"
#include "api/envelope.h"
#include "common/fatal_stop.h"
#include "common/log.h"
#include "database/database.h"
#include "shell/manifest.h"
#include "shell/paths.h"
#include "shell/setup.h"
#include "shell/window_settings.h"
#ifdef ORLENTIC_TEST_HOOKS
#include "net/http_fetch.h"
#include "update/config.h"
#endif

namespace desktop {

namespace {

constexpr const char* kTarget = "dorvani_lib";

// Where WebKit composites (its default), each step of the call screen's
// level meter made the compositor draw the whole window again, which
// without a GPU driver is software GL over every pixel 15 times a second.
// With the damage each frame carries, it draws only the boxes that changed.
// A WebKit without the feature draws as before.
void composite_only_damage(WebKitSettings* settings) {
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(all, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "UseDamagingInformationForCompositing") == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(all);
}

std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
    int argc = 0;
    const GTextList argv(g_application_command_line_get_arguments(command_line, &argc));
    return std::vector<std::string>(argv.get(), argv.get() + argc);
}

// Tells a window's own page when the window is resized, moved, focused or
// left, so that the page can keep its geometry and follow the focus without
// asking on a timer.
struct WatchedGeometry {
    WebKitWebView* view;
    int x = 0, y = 0, width = 0, height = 0;
    bool known = false;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* g = static_cast<WatchedGeometry*>(data);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    if (!g->known || width != g->width || height != g->height)
        deliver_event(g->view, "window:resized", api::dump_json(api::OJson{{"width", width}, {"height", height}}));
    if (!g->known || x != g->x || y != g->y)
        deliver_event(g->view, "window:moved", api::dump_json(api::OJson{{"x", x}, {"y", y}}));
    *g = WatchedGeometry{g->view, x, y, width, height, true};
    return FALSE;
}

void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
    const bool active = gtk_window_is_active(GTK_WINDOW(object));
    deliver_event(static_cast<WatchedGeometry*>(data)->view, "window:focus", active ? "true" : "false");
}

void watch_geometry_and_focus(AppWindow& window) {
    auto* watched = new WatchedGeometry{window.view};
    g_object_set_data_full(G_OBJECT(window.window), "orlentic-geometry", watched,
                           [](gpointer data) { delete static_cast<WatchedGeometry*>(data); });
    g_signal_connect(window.window, "configure-event", G_CALLBACK(on_configure), watched);
    g_signal_connect(window.window, "notify::is-active", G_CALLBACK(on_active_changed), watched);
}

}  // namespace

DesktopApp::DesktopApp(const CommandRegistration& register_commands)
    : ui_thread_(std::this_thread::get_id()),
      paced_([this](const std::string& event, const std::vector<std::string>& payloads, std::shared_ptr<void> kept) {
          deliver_steps(event, payloads, std::move(kept));
      }) {
    shell::AnalyticsConfig analytics = shell::build_analytics_config();
#ifdef ORLENTIC_TEST_HOOKS
    // Tests of what the page asks about analytics name a service of their own.
    if (const char* url = g_getenv("ORLENTIC_TEST_ANALYTICS_URL"); url && *url) analytics.base_url = url;
    // And their own update service, the folder updates install into and the key their packages are signed with.
    if (const char* url = g_getenv("ORLENTIC_TEST_UPDATE_URL"); url && *url) {
        std::optional<std::filesystem::path> root;
        if (const char* dir = g_getenv("ORLENTIC_TEST_INSTALL_ROOT"); dir && *dir) root = dir;
        // Without a key nothing is checked.
        std::optional<std::string> key;
        if (const char* text = g_getenv("ORLENTIC_TEST_UPDATE_PUBKEY"); text && *text) key = text;
        updater_ = update::updater_config_with(update::UpdaterOverrides{std::string(url), key, root});
    }
#endif
    analytics_ = std::make_unique<shell::AnalyticsClient>(std::move(analytics));
    pool_ = std::make_unique<orl::WorkerPool>(std::max(2u, std::thread::hardware_concurrency()));
    surface_ = std::make_unique<api::CommandSurface>(pool_.get());
    register_commands(*surface_, updater_, *analytics_);
    framework_ = std::make_unique<GtkFrameworkHost>(*this);
    shell::register_framework_commands(*surface_, *framework_, updater_, *analytics_);
}

DesktopApp::~DesktopApp() {
    page_trays_.clear();
    tray_.reset();
    web_context_.reset();
}

int DesktopApp::run(int argc, char** argv) {
    app_.reset(gtk_application_new(shell::manifest::kIdentifier, G_APPLICATION_HANDLES_COMMAND_LINE));
    g_signal_connect(app_.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), this);

    // The tray's items are also the application's actions, so that the
    // session bus can drive them like the menu does.
    for (const char* id : {"show", "quit"}) {
        const GRef<GSimpleAction> action(g_simple_action_new(id, nullptr));
        g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                             static_cast<DesktopApp*>(self)->on_tray_menu_event(g_action_get_name(G_ACTION(a)));
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action.get()));
    }

    if (analytics_->enabled())
        LOG_INFO(kTarget, "analytics enabled: {}", analytics_->base_url());

    const int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
    const bool was_primary = started_;
    if (was_primary) run_exit_work();  // the final exit
    windows_.clear();
    page_trays_.clear();
    tray_.reset();
    // The store is closed: a next start may open it.
    if (hand_over_source_ != 0) g_source_remove(hand_over_source_);
    hand_over_source_ = 0;
    instance_lock_.reset();
    if (was_primary && restart_requested_) release_instance_name();
    app_.reset();

    if (was_primary && restart_requested_) {
        const std::string self = executable_path();
        char* const args[] = {const_cast<char*>(self.c_str()), nullptr};
        execv(self.c_str(), args);
        LOG_ERROR(kTarget, "restart failed: {}", std::strerror(errno));
    }
    return was_primary ? exit_code_ : status;
}

void DesktopApp::release_instance_name() {
    // The restarted program must become the primary instance, so the name
    // goes before it starts rather than whenever this process ends.
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()));
    if (!bus) return;
    // The answer says nothing the program acts on.
    const GVariantRef reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "ReleaseName",
                                                        g_variant_new("(s)", shell::manifest::kIdentifier), nullptr,
                                                        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
}

void DesktopApp::on_startup(GApplication*, gpointer) {
    // Only the primary instance starts up; a second start never gets here.
}

int DesktopApp::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    const auto args = arguments_of(command_line);
    if (!self->started_) {
        if (!self->take_instance_lock(args)) return 0;
        self->started_ = true;
        if (auto url = shell::deep_link_from_args(args)) self->current_deep_link_ = *url;
        self->create_window(shell::manifest::kMainWindowLabel, shell::manifest::kProductName, "",
                            shell::manifest::kWindowWidth, shell::manifest::kWindowHeight);
        self->setup_app();
        return 0;
    }
    self->on_second_instance(args);
    return 0;
}

// The session bus makes a second start hand over to the first; without a
// bus every start would be a first one, on the same database and SIP ports.
bool DesktopApp::take_instance_lock(const std::vector<std::string>& args) {
    auto dir = shell::resolve_app_data_dir();
    if (!dir) return true;  // the setup step stops on it with its own text
    (void)shell::create_private_dir(*dir);
    auto lock = shell::InstanceLock::acquire(*dir);
    if (!lock) {
        LOG_WARN(kTarget, "instance lock: {}", lock.message());
        return true;
    }
    if (!*lock) {
        if (shell::hand_over_to_running(*dir, args)) {
            LOG_INFO(kTarget, "handed over to the running program");
        } else {
            std::fprintf(stderr, "%s is already running\n", shell::manifest::kProductName);
        }
        return false;
    }
    instance_lock_ = std::move(*lock);
    if (const int fd = instance_lock_->socket_fd(); fd >= 0)
        hand_over_source_ = g_unix_fd_add(fd, G_IO_IN, +[](gint, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<DesktopApp*>(data);
            if (auto handed = self->instance_lock_->accept_hand_over()) self->on_second_instance(*handed);
            return G_SOURCE_CONTINUE;
        }, this);
    return true;
}

AppWindow* DesktopApp::create_window(const std::string& label, const std::string& title,
                                     const std::string& url_fragment, int width, int height) {
    expect_ui_thread();
    if (auto* existing = find_window(label)) return existing;
    if (!web_context_) {
        web_context_.reset(webkit_web_context_new());
        install_schemes(web_context_.get());
    }
    auto window = std::make_unique<AppWindow>();
    window->label = label;
    window->window = GTK_WINDOW(gtk_application_window_new(app_.get()));
    gtk_window_set_title(window->window, title.c_str());
    gtk_window_set_default_size(window->window, width, height);
    gtk_window_set_position(window->window, GTK_WIN_POS_CENTER);
    if (label == shell::manifest::kMainWindowLabel) {
        GdkGeometry hints{};
        hints.min_width = shell::manifest::kWindowMinWidth;
        hints.min_height = shell::manifest::kWindowMinHeight;
        gtk_window_set_geometry_hints(window->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    const GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                                "user-content-manager", content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(window->view);
    // The ringtone of an incoming call starts with no click in the page.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    composite_only_damage(settings);
    // With no GPU the page is painted without compositing: software GL
    // would draw the whole composited frame again at each step of the level
    // meter, at twice the cost of painting the meter's own box.
    if (!has_render_node())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
#ifdef ORLENTIC_TEST_HOOKS
    // Tests follow the page through its console.
    if (g_getenv("ORLENTIC_PAGE_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

    attach_bridge(*this, *window);
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    g_object_set_data(G_OBJECT(window->window), "orlentic-label", const_cast<char*>(window->label.c_str()));
    g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), this);
    watch_geometry_and_focus(*window);
    // A page loaded anew starts without listeners; the old page's go with it.
    // Found by label: the record may be gone before the view.
    struct PageOf {
        DesktopApp* app;
        std::string label;
    };
    g_signal_connect_data(window->view, "load-changed",
                          G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                              if (event != WEBKIT_LOAD_COMMITTED) return;
                              auto* page = static_cast<PageOf*>(data);
                              if (AppWindow* w = page->app->find_window(page->label); w && w->view == view)
                                  page->app->forget_listening(*w);
                          }),
                          new PageOf{this, window->label},
                          [](gpointer data, GClosure*) { delete static_cast<PageOf*>(data); }, GConnectFlags(0));

    g_signal_connect(window->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<AppWindow*>(data)->loaded = true;
                     }),
                     window.get());
    const std::string url = std::string(shell::manifest::kEntryDocument) + url_fragment;
    webkit_web_view_load_uri(window->view, url.c_str());
    gtk_widget_show(GTK_WIDGET(window->view));

    AppWindow* raw = window.get();
    windows_[label] = std::move(window);
    return raw;
}

void DesktopApp::setup_app() {
    auto self = shared_from_this();
    sip::EngineOptions engine;
#ifdef ORLENTIC_TEST_HOOKS
    // Tests call peers on loopback, with the engine's own sound device.
    if (const char* bind = g_getenv("ORLENTIC_TEST_SIP_BIND"); bind && *bind) engine.bind_address = bind;
    if (const char* audio = g_getenv("ORLENTIC_TEST_AUDIO"); audio && *audio) engine.audio = audio;
    // And the CA of their update service.
    if (const char* ca = g_getenv("ORLENTIC_TEST_CA_FILE"); ca && *ca) net::trust_ca_file_for_tests(ca);
#endif
    if (auto ready = shell::setup_core(self, std::move(engine), pool_.get(), provisioning::default_bootstrap_settings(),
                                       updater_);
        !ready)
        orl::fatal_stop(ready.message());
    store_ready_ = true;

    auto data_dir = shell::resolve_app_data_dir();

    // The window shows before the icon is decoded: the page's first frame
    // waits for the window, not for the icon.
    AppWindow* main = find_window(shell::manifest::kMainWindowLabel);
    const auto start = shell::read_start_settings(database::instance());
    shell::set_minimize_to_tray(start.minimize_to_tray);
    const bool shown = main && !start.start_minimized;
    if (main) {
        // Until the page paints, the window and its view show the frame's
        // own background, the theme's, not a blank or white area.
        const auto frame = shell::read_first_frame(database::instance(), "");
        const bool dark = frame.theme == "dark";
        const GdkRGBA background = dark ? GdkRGBA{9 / 255.0, 14 / 255.0, 26 / 255.0, 1.0} : GdkRGBA{1.0, 1.0, 1.0, 1.0};
        webkit_web_view_set_background_color(main->view, &background);
        const GRef<GtkCssProvider> css(gtk_css_provider_new());
        const char* rule = dark ? "window { background-color: rgb(9, 14, 26); }" : "window { background-color: #ffffff; }";
        if (gtk_css_provider_load_from_data(css.get(), rule, -1, nullptr))
            gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(main->window)),
                                           GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // The window shows at once: the document the program serves holds the
    // first frame, which paints as soon as the page navigates, before the
    // page's modules have loaded and run. Waiting for the page to finish
    // loading would hold that paint back behind all of them.
    if (shown) gtk_widget_show(GTK_WIDGET(main->window));
    if (main) {
        const std::string icon = icon_png();
        GErrorHolder error;
        const GRef<GInputStream> stream(
            g_memory_input_stream_new_from_data(icon.data(), static_cast<gssize>(icon.size()), nullptr));
        if (const GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_stream(stream.get(), nullptr, error.out())); pixbuf) {
            gtk_window_set_icon(main->window, pixbuf.get());
            // Windows without an icon of their own (the floating call
            // window) show the small one.
            if (const GRef<GdkPixbuf> small(gdk_pixbuf_scale_simple(pixbuf.get(), 32, 32, GDK_INTERP_BILINEAR)); small)
                gtk_window_set_default_icon(small.get());
        } else {
            LOG_WARN(kTarget, "decode embedded app icon failed: {}", error.message_or("no image data"));
        }
    }
    start_after_first_paint(shown ? main : nullptr);

    if (data_dir) {
        // Crash events of earlier runs leave now; this run's go to the spool.
        for (const auto& crash : shell::take_spooled_crash_events(shell::crash_spool_path(*data_dir)))
            analytics_->track(shell::kCrashEventName, crash);
        shell::install_crash_reporting(shell::crash_spool_path(*data_dir));
    }

    // A termination request ends the program as the tray's quit does.
    for (int signal_number : {SIGTERM, SIGINT})
        g_unix_signal_add(signal_number, +[](gpointer data) -> gboolean {
            static_cast<DesktopApp*>(data)->request_exit(0);
            return G_SOURCE_REMOVE;
        }, this);
}

void DesktopApp::start_after_first_paint(AppWindow* main) {
    constexpr guint kLongestWaitMs = 3000;  // a page that never finishes loading
    // The page's modules are loaded and run, and its live frame drawn, by
    // the time its document has loaded; these steps hold the UI thread that
    // the page's loading needs.
    constexpr guint kAfterLoadMs = 500;
    auto later = +[](gpointer self) -> gboolean {
        static_cast<DesktopApp*>(self)->finish_start();
        return G_SOURCE_REMOVE;
    };
    if (!main) {
        g_idle_add_full(G_PRIORITY_LOW, later, this, nullptr);
        return;
    }
    load_handler_ = g_signal_connect(main->view, "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                         if (event != WEBKIT_LOAD_FINISHED) return;
                                         g_timeout_add(kAfterLoadMs, +[](gpointer data) -> gboolean {
                                             static_cast<DesktopApp*>(data)->finish_start();
                                             return G_SOURCE_REMOVE;
                                         }, self);
                                     }),
                                     this);
    g_timeout_add(kLongestWaitMs, later, this);
}

void DesktopApp::finish_start() {
    if (start_finished_) return;
    start_finished_ = true;
    if (AppWindow* main = find_window(shell::manifest::kMainWindowLabel); main && load_handler_ != 0)
        g_signal_handler_disconnect(main->view, load_handler_);
    load_handler_ = 0;
    if (quitting_) return;

    auto data_dir = shell::resolve_app_data_dir();
    const auto runtime_dir = data_dir ? *data_dir / "tray" : std::filesystem::temp_directory_path() / "orlentic-tray";
    tray_dir_ = runtime_dir;
    auto tray = Tray::create(*this, runtime_dir, shell::manifest::kIdentifier, shell::manifest::kProductName);
    if (!tray) orl::fatal_stop(fmt::format("tray init: {}", tray.message()));
    tray_ = std::move(*tray);

    if (auto registered = register_url_schemes(); !registered) {
        LOG_WARN(kTarget, "deep-link register_all failed: {}", registered.message());
        notify_associations_changed();
    } else if (*registered) {
        LOG_INFO(kTarget, "deep-link: registered URL schemes");
        notify_associations_changed();
    } else {
        LOG_INFO(kTarget, "deep-link: URL schemes registered already");
    }
}

gboolean DesktopApp::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "orlentic-label"));
    AppWindow* window = label ? self->find_window(label) : nullptr;
    if (window) window->close_pending = false;
    if (!window || window->label != shell::manifest::kMainWindowLabel || self->quitting_) return FALSE;
    const bool tray_shown = self->tray_ && self->tray_->has_host();
    if (shell::minimize_to_tray() && tray_shown) {
        gtk_widget_hide(widget);
        return TRUE;
    }
    // The close ends the program: without a tray to bring it back from, a
    // hidden or minimised window would leave the user no way out. The page
    // decides, since it asks first when a call is on the line; a page that
    // cannot answer lets the close go ahead.
    if (shell::minimize_to_tray()) LOG_INFO(kTarget, "no tray host: closing the main window ends the program");
    if (!webkit_web_view_get_is_web_process_responsive(window->view)) return FALSE;
    deliver_event(window->view, shell::kCloseRequestedEvent, "null");
    return TRUE;
}

void DesktopApp::on_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<DesktopApp*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "orlentic-label"));
    if (!label) return;
    const std::string name = label;
    auto it = self->windows_.find(name);
    // GTK owns the widgets; only the record goes.
    if (it != self->windows_.end() && it->second->window == GTK_WINDOW(widget)) {
        self->forget_listening(*it->second);
        self->windows_.erase(it);
    }
    // Ending with the main window even while the floating window is open:
    // otherwise a windowless process would be left.
    if (name == shell::manifest::kMainWindowLabel) self->request_exit(0);
}

void DesktopApp::on_second_instance(const std::vector<std::string>& args) {
    if (auto url = shell::deep_link_from_args(args)) {
        current_deep_link_ = *url;
        emit(shell::kDeepLinkEvent, nlohmann::ordered_json::array({*url}));
    }
    show_and_focus_main();
}

void DesktopApp::show_and_focus_main() {
    (void)show_main_window();
    (void)unminimize_main_window();
    (void)focus_main_window();
}

void DesktopApp::on_tray_menu_event(const std::string& id) {
    std::fprintf(stderr, "[tray] menu: %s\n", id.c_str());
    std::fflush(stderr);
    if (id == "show") show_and_focus_main();
    else if (id == "quit") request_exit(0);
}

void DesktopApp::request_exit(int code) {
    expect_ui_thread();
    if (!app_ || quitting_) return;
    quitting_ = true;
    exit_code_ = code;
    run_exit_work();  // the exit request; the final exit follows in run()
    g_application_quit(G_APPLICATION(app_.get()));
}

orl::Result<shell::TrayHandle> DesktopApp::add_tray(const shell::NewTray& spec) {
    expect_ui_thread();
    // The icons of the page take the program's icon and menu; they live as
    // long as the program, so each id is made once.
    const std::uint32_t rid = ++last_tray_rid_;
    const std::string id = spec.id.value_or(fmt::format("tray-{}", rid));
    const bool taken = id == shell::manifest::kIdentifier ||
                       std::any_of(page_trays_.begin(), page_trays_.end(),
                                   [&id](const std::unique_ptr<Tray>& tray) { return tray->id() == id; });
    if (taken) return orl::make_error(fmt::format("tray icon already exists: {}", id));
    if (page_trays_.size() >= kMostPageTrays) return orl::make_error("too many tray icons");
    const auto dir = tray_dir_.empty() ? std::filesystem::temp_directory_path() / "orlentic-tray" : tray_dir_;
    auto tray = Tray::create(*this, dir, id, spec.title.value_or(shell::manifest::kProductName));
    if (!tray) return tray.error();
    page_trays_.push_back(std::move(*tray));
    return shell::TrayHandle{rid, id};
}

void DesktopApp::request_restart() {
    restart_requested_ = true;
    request_exit(0);
}

void DesktopApp::run_exit_work() {
    analytics_->flush();
    shell::run_exit_handling();
}

AppWindow* DesktopApp::find_window(const std::string& label) {
    expect_ui_thread();
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<AppWindow*> DesktopApp::windows() {
    expect_ui_thread();
    std::vector<AppWindow*> out;
    for (auto& [label, window] : windows_) out.push_back(window.get());
    return out;
}

void DesktopApp::emit(const std::string& event, nlohmann::ordered_json payload) {
    emit_tracked(event, std::move(payload), nullptr);
}

std::atomic<int>* DesktopApp::listener_count(std::string_view event) {
    if (event == "sip:audio_level") return &level_listeners_;
    if (event == "sip:trace") return &trace_listeners_;
    return nullptr;
}

bool DesktopApp::listens(std::string_view event) const {
    if (!orl::sent_only_to_listeners(event)) return true;
    auto* count = const_cast<DesktopApp*>(this)->listener_count(event);
    return count && count->load(std::memory_order_relaxed) > 0;
}

void DesktopApp::set_listening(const std::string& label, const std::string& event, bool on) {
    expect_ui_thread();
    std::atomic<int>* count = listener_count(event);
    AppWindow* window = find_window(label);
    if (!count || !window) return;
    if (on ? window->listening.insert(event).second : window->listening.erase(event) > 0)
        count->fetch_add(on ? 1 : -1, std::memory_order_relaxed);
    if (on && delivered_in_steps(event)) paced_.forget_levels();
}

void DesktopApp::forget_listening(AppWindow& window) {
    expect_ui_thread();
    for (const auto& event : window.listening)
        if (std::atomic<int>* count = listener_count(event)) count->fetch_sub(1, std::memory_order_relaxed);
    window.listening.clear();
}

void DesktopApp::emit_tracked(const std::string& event, nlohmann::ordered_json payload,
                              std::shared_ptr<void> delivery) {
    const bool only_listeners = orl::sent_only_to_listeners(event);
    if (only_listeners && !listens(event)) return;
    std::weak_ptr<DesktopApp> weak = weak_from_this();
    if (delivered_in_steps(event)) {
        // Most of them wait for the next step without waking the UI thread.
        if (paced_.add(event, std::move(payload), std::move(delivery)))
            run_on_ui_thread([weak] {
                if (auto self = weak.lock()) self->paced_.begin();
            });
        return;
    }
    // Written out on the UI thread, which delivers it anyway: the emitting
    // thread only hands the payload over.
    run_on_ui_thread([weak, event, only_listeners, payload = std::move(payload), delivery = std::move(delivery)] {
        auto self = weak.lock();
        if (!self) return;
        const std::string text = api::dump_json(payload);
        for (AppWindow* window : self->windows()) {
            if (only_listeners && !window->listening.count(event)) continue;
            deliver_event(window->view, event, text, delivery);
        }
    });
}

void DesktopApp::deliver_steps(const std::string& event, const std::vector<std::string>& payloads,
                               std::shared_ptr<void> kept) {
    const bool only_listeners = orl::sent_only_to_listeners(event);
    // A page loaded anew since these came listens to nothing yet, and gets none of them.
    for (AppWindow* window : windows()) {
        if (only_listeners && !window->listening.count(event)) continue;
        deliver_events(window->view, event, payloads, kept);
    }
}

// The callers include the SIP thread (an incoming call raises the window);
// GTK is only ever touched on the UI thread, so the steps go there.
void DesktopApp::on_main_window(void (*step)(GtkWindow*)) {
    std::weak_ptr<DesktopApp> weak = weak_from_this();
    run_on_ui_thread([weak, step] {
        auto self = weak.lock();
        if (!self) return;
        if (AppWindow* main = self->find_window(shell::manifest::kMainWindowLabel)) step(main->window);
    });
}

orl::Status DesktopApp::show_main_window() {
    on_main_window([](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
    return {};
}

orl::Status DesktopApp::unminimize_main_window() {
    on_main_window([](GtkWindow* window) { gtk_window_deiconify(window); });
    return {};
}

orl::Status DesktopApp::focus_main_window() {
    on_main_window([](GtkWindow* window) { gtk_window_present(window); });
    return {};
}

void DesktopApp::expect_ui_thread(std::source_location where) const {
    if (std::this_thread::get_id() != ui_thread_)
        orl::fatal_stop("the desktop's windows were used off the UI thread", where);
}

void DesktopApp::notify(const std::string& title, const std::string& body) {
    std::weak_ptr<DesktopApp> weak = weak_from_this();
    run_on_ui_thread([weak, title, body] {
        auto self = weak.lock();
        if (!self || !self->app_) return;
        const GRef<GNotification> notification(g_notification_new(title.c_str()));
        // Notification servers read the body as markup, and it holds outside
        // text (a caller's name): it must show as written.
        const GText plain(g_markup_escape_text(body.c_str(), -1));
        g_notification_set_body(notification.get(), plain.get());
        g_application_send_notification(G_APPLICATION(self->app_.get()), nullptr, notification.get());
    });
}

orl::Result<std::filesystem::path> DesktopApp::app_data_dir() { return shell::resolve_app_data_dir(); }
orl::Result<std::filesystem::path> DesktopApp::documents_dir() { return shell::resolve_documents_dir(); }
orl::Result<std::filesystem::path> DesktopApp::home_dir() { return shell::resolve_home_dir(); }

}  // namespace desktop
