#pragma once
// The desktop program: a GTK application whose windows show the embedded
// user interface in a WebKitGTK web view, with the command bridge, the
// tray, single instance and deep links, and the exit work.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "common/app_handle.h"
#include "common/tracked_emit.h"
#include "api/command_surface.h"
#include "common/worker_pool.h"
#include "shell/framework_commands.h"
#include "shell/instance_lock.h"
#include "shell/desktop/glib_holders.h"
#include "shell/desktop/paced_delivery.h"

namespace desktop {

class Tray;
class GtkFrameworkHost;

struct AppWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // A close asked for and not yet delivered: GTK queues one delete event
    // per request, and a second one would reach a window the first destroyed.
    bool close_pending = false;
    // Its page's first load has finished (the document with its first frame).
    bool loaded = false;
    // The events sent only to listeners that this window's page listens to;
    // emptied when the page loads anew.
    std::set<std::string> listening;
};

class DesktopApp final : public orl::AppHandle,
                         public orl::TrackedEmitter,
                         public std::enable_shared_from_this<DesktopApp> {
public:
    // `register_commands` puts the program's own commands on the surface,
    // with the update service they ask; the framework's are added beside them.
    using CommandRegistration =
        std::function<void(api::CommandSurface&, const update::UpdaterConfig&, const shell::AnalyticsClient&)>;
    explicit DesktopApp(const CommandRegistration& register_commands);
    ~DesktopApp() override;

    // Runs the event loop until the program exits; returns the exit status.
    int run(int argc, char** argv);

    // AppHandle: callable from any thread.
    void emit(const std::string& event, nlohmann::ordered_json payload) override;
    void emit_tracked(const std::string& event, nlohmann::ordered_json payload,
                      std::shared_ptr<void> delivery) override;
    bool listens(std::string_view event) const override;
    orl::Status show_main_window() override;
    orl::Status unminimize_main_window() override;
    orl::Status focus_main_window() override;
    void notify(const std::string& title, const std::string& body) override;
    orl::Result<std::filesystem::path> app_data_dir() override;
    orl::Result<std::filesystem::path> documents_dir() override;
    orl::Result<std::filesystem::path> home_dir() override;

    // UI thread from here on; each stops the program when called from
    // another thread, where GTK would corrupt its state unseen.
    AppWindow* find_window(const std::string& label);
    std::vector<AppWindow*> windows();
    // The page of `label` gained its first listener of `event` or lost its last.
    void set_listening(const std::string& label, const std::string& event, bool on);
    // Its page went: nothing it listened to is sent to it any more.
    void forget_listening(AppWindow& window);
    AppWindow* create_window(const std::string& label, const std::string& title, const std::string& url_fragment,
                             int width, int height);
    void request_exit(int code);
    // A tray icon the page asked for, beside the program's own.
    orl::Result<shell::TrayHandle> add_tray(const shell::NewTray& spec);
    void request_restart();
    void on_tray_menu_event(const std::string& id);
    std::optional<std::string> current_deep_link() const { return current_deep_link_; }
    const api::CommandSurface& surface() const { return *surface_; }
    orl::WorkerPool& pool() { return *pool_; }
    GtkApplication* gtk_app() { return app_.get(); }
    // Whether the core's store is open (the main window's first frame reads it).
    bool store_ready() const { return store_ready_; }

private:
    static void on_startup(GApplication*, gpointer self);
    static int on_command_line(GApplication*, GApplicationCommandLine*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    void setup_app();
    // The start's slow steps (tray, launcher entry, URL schemes), run once
    // the window has drawn its page, so that they do not hold it back.
    void start_after_first_paint(AppWindow* main);
    void finish_start();
    void on_second_instance(const std::vector<std::string>& args);
    // The data folder's lock; false when another program holds it, which
    // then has `args` (or this start has said that it runs).
    bool take_instance_lock(const std::vector<std::string>& args);
    void run_exit_work();
    void release_instance_name();
    void show_and_focus_main();
    void on_main_window(void (*step)(GtkWindow*));
    // A step's events, to every window whose page listens to them.
    void deliver_steps(const std::string& event, const std::vector<std::string>& payloads, std::shared_ptr<void> kept);
    void expect_ui_thread(std::source_location where = std::source_location::current()) const;

    // The thread that made the application and runs its loop.
    std::thread::id ui_thread_;
    GRef<GtkApplication> app_;
    GRef<WebKitWebContext> web_context_;
    std::map<std::string, std::unique_ptr<AppWindow>> windows_;
    // How many windows listen to each event sent only to listeners, read
    // from the threads that make them (levels, the SIP trace).
    std::atomic<int> level_listeners_{0};
    std::atomic<int> trace_listeners_{0};
    std::atomic<int>* listener_count(std::string_view event);
    // The events the pages take in steps (the levels), on their way to the
    // windows that listen to them.
    PacedDelivery paced_;
    // Made before the pool and the surface whose commands use it, so it
    // outlives them.
    std::unique_ptr<shell::AnalyticsClient> analytics_;
    std::unique_ptr<orl::WorkerPool> pool_;
    // The update service the commands and the setup ask; a test build may
    // name its own in the environment.
    update::UpdaterConfig updater_ = update::default_updater_config();
    std::unique_ptr<api::CommandSurface> surface_;
    std::unique_ptr<GtkFrameworkHost> framework_;
    std::unique_ptr<Tray> tray_;
    static constexpr std::size_t kMostPageTrays = 8;
    std::vector<std::unique_ptr<Tray>> page_trays_;
    std::uint32_t last_tray_rid_ = 0;
    std::filesystem::path tray_dir_;
    std::optional<std::string> current_deep_link_;
    std::unique_ptr<shell::InstanceLock> instance_lock_;
    guint hand_over_source_ = 0;
    bool started_ = false;
    bool restart_requested_ = false;
    bool quitting_ = false;
    bool start_finished_ = false;
    bool store_ready_ = false;
    gulong load_handler_ = 0;
    int exit_code_ = 0;
};

// Sets up the schemes and the bridge on a web context / web view.
void install_schemes(WebKitWebContext* context);
void attach_bridge(DesktopApp& app, AppWindow& window);
// Delivers one event to the page of `view`.
// `delivery`, when given, is kept until the page's script has run.
void deliver_event(WebKitWebView* view, const std::string& event, const std::string& payload_json,
                   std::shared_ptr<void> delivery = nullptr);
// Delivers several of one event in one call, in order.
void deliver_events(WebKitWebView* view, const std::string& event, const std::vector<std::string>& payloads_json,
                    std::shared_ptr<void> delivery = nullptr);

}  // namespace desktop
