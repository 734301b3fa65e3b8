// orlentic-test-bridge: the core and its command surface behind a WebSocket
// on 127.0.0.1, serving the same page assets over HTTP, so that a browser
// driven by end-to-end tests talks to the real core. Never installed and
// never part of the program.
//
// It prints one JSON line {"url", "port", "token"} on standard output when
// it listens. Each line on standard input is the argument list (a JSON
// array) of a second start of the program: a deep link among them reaches
// the page as the program would hand it over. End of input stops it.
//
// Of the framework's commands those that need no window are served; the
// save dialog answers the path in ORLENTIC_TEST_SAVE_PATH (in a folder
// there, the suggested name) and the open
// dialog the one in ORLENTIC_TEST_OPEN_PATH (cancelled when it is unset),
// start at login is remembered in memory. The windows are the
// recording stand-ins of window_host.h: a page says which window it is with
// `window` beside the token ("main" or "floating-call"); the bridge-only
// commands `test_window_log` {clear?} and `test_window_event` {label, event,
// ...} read what the pages asked of their windows and act as the desktop.
// A test may name its own update service (ORLENTIC_TEST_UPDATE_URL), the
// CA that signed its certificate (ORLENTIC_TEST_CA_FILE) and the folder
// updates install into (ORLENTIC_TEST_INSTALL_ROOT; unset, the bridge's own
// folder, which is no per-user installation). Calls to peers on
// loopback want the SIP transports bound to a chosen address
// (ORLENTIC_TEST_SIP_BIND) and a sound device choice of the engine's own
// (ORLENTIC_TEST_AUDIO: "null", "null:tone=HZ", "null:voice=HZ"; unset, the machine's devices).

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>  // before Asio: 1.74 needs std::exchange declared

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fmt/format.h>

#include "commands/registry.h"
#include "api/command_surface.h"
#include "api/envelope.h"
#include "shell/analytics.h"
#include "shell/deep_link.h"
#include "shell/desktop/embedded_assets.h"
#include "shell/framework_commands.h"
#include "shell/framework_grants.h"
#include "common/log.h"
#include "common/tracked_emit.h"
#include "shell/manifest.h"
#include "shell/paths.h"
#include "shell/glib_log.h"
#include "shell/setup.h"
#include "net/http_fetch.h"
#include "update/config.h"
#include "common/worker_pool.h"
#include "window_host.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kTarget = "dorvani_lib::test_bridge";

std::string random_token() {
    unsigned char bytes[24];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n <= 0) orl::fatal_stop("test bridge: no random bytes for the token");
        filled += static_cast<std::size_t>(n);
    }
    std::string hex;
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string query_value(std::string_view target, std::string_view key) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == key) return std::string(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

std::string_view as_view(beast::string_view v) { return {v.data(), v.size()}; }

// Framework commands that need no window: the events between pages, the
// application's information, path joins and the update check answer as in
// the program; the save dialog and start at login answer as the bridge's
// host below says.
bool windowless_framework_command(const std::string& name) {
    for (const char* prefix : {"plugin:event|", "plugin:app|", "plugin:autostart|", "plugin:window|"})
        if (name.rfind(prefix, 0) == 0) return true;
    return name == "plugin:path|join" || name == "plugin:dialog|save" || name == "plugin:webview|create_webview_window" ||
           name == "plugin:analytics|track_event" || name == "plugin:updater|check";
}

// What the window log keeps: the window operations and the analytics events.
bool recorded_command(const std::string& name) {
    for (const char* prefix : {"plugin:window|", "plugin:webview|", "plugin:analytics|"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

class WsSession;

// Everything the bridge shares; touched on the I/O thread only.
struct Bridge {
    asio::io_context io;
    std::string token;
    unsigned short port = 0;
    std::set<std::shared_ptr<WsSession>> sessions;
    std::unique_ptr<orl::WorkerPool> pool;
    std::unique_ptr<api::CommandSurface> surface;
    orl::AppHandlePtr app;
    testbridge::WindowHost* windows = nullptr;

    bool host_allowed(std::string_view host) const {
        return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
    }
    bool origin_allowed(std::string_view origin) const {
        return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
    }
    // `delivery` is let go once every page has been sent the text.
    void broadcast(const std::string& text, const std::shared_ptr<void>& delivery = nullptr);
    void deliver(const std::string& window, const std::string& text);
};

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(Bridge& bridge, tcp::socket socket, std::string window)
        : bridge_(bridge), ws_(std::move(socket)), window_(std::move(window)) {}
    const std::string& window() const { return window_; }

    void accept(http::request<http::string_body> request) {
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->bridge_.sessions.insert(self);
            self->read();
        });
    }

    void send(std::string text, std::shared_ptr<void> delivery = nullptr) {
        queue_.push_back(Outgoing{std::move(text), std::move(delivery)});
        if (queue_.size() == 1) write_next();
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->bridge_.sessions.erase(self);
                return;
            }
            const std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->handle(text);
            self->read();
        });
    }

    void handle(const std::string& text) {
        std::weak_ptr<WsSession> weak = weak_from_this();
        Bridge& bridge = bridge_;
        auto send = [weak, &bridge](std::string line) {
            asio::post(bridge.io, [weak, line = std::move(line)] {
                if (auto self = weak.lock()) self->send(line);
            });
        };
        auto parsed = api::parse_request(text);
        if (auto* failed = std::get_if<api::RequestError>(&parsed)) {
            send(api::answer_text(failed->id, api::Answer{false, api::OJson(failed->text)}));
            return;
        }
        api::Request request = std::move(std::get<api::Request>(parsed));
        const std::string& name = request.invocation.name;
        if (name == "test_window_log" || name == "test_window_event") {
            send(api::answer_text(request.id, test_command(name, request.invocation.body.value)));
            return;
        }
        if (recorded_command(name)) bridge_.windows->record(window_, name, request.invocation.body.value);
        if (shell::is_framework_command(name) && !windowless_framework_command(name)) {
            send(api::answer_text(request.id, api::Answer{false, api::OJson(fmt::format(
                                                                "{} is not available in the test bridge", name))}));
            return;
        }
        api::serve_request(*bridge_.surface, api::CommandContext{bridge_.app, window_, true}, std::move(request), send);
    }

    api::Answer test_command(const std::string& name, const api::Json& args) {
        const auto text = [&args](const char* key) {
            return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
        };
        if (name == "test_window_log") {
            api::Answer answer{true, bridge_.windows->log()};
            if (args.is_object() && args.value("clear", false)) bridge_.windows->clear_log();
            return answer;
        }
        if (auto done = bridge_.windows->apply(text("label"), text("event"), args); !done)
            return api::Answer{false, api::OJson(done.message())};
        return api::Answer{true, api::OJson(nullptr)};
    }

    void write_next() {
        ws_.text(true);
        ws_.async_write(asio::buffer(queue_.front().text), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->queue_.pop_front();
            if (!self->queue_.empty()) self->write_next();
        });
    }

    Bridge& bridge_;
    websocket::stream<tcp::socket> ws_;
    std::string window_;
    struct Outgoing {
        std::string text;
        std::shared_ptr<void> delivery;
    };

    beast::flat_buffer buffer_;
    std::deque<Outgoing> queue_;
};

void Bridge::broadcast(const std::string& text, const std::shared_ptr<void>& delivery) {
    for (const auto& session : sessions) session->send(text, delivery);
}

void Bridge::deliver(const std::string& window, const std::string& text) {
    for (const auto& session : sessions)
        if (session->window() == window) session->send(text);
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Bridge& bridge, tcp::socket socket) : bridge_(bridge), socket_(std::move(socket)) {}
    void start() { read(); }

private:
    void read() {
        request_ = {};
        http::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->handle();
        });
    }

    // `immutable` for the build's assets, whose names carry a hash of their
    // content: a page loaded again in the same browser context takes them,
    // and their compiled scripts, from the browser's cache, as a browser
    // would from any server of the build.
    void reply(http::status status, std::string body, const std::string& type, bool immutable = false) {
        auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, immutable ? "public, max-age=31536000, immutable" : "no-store");
        if (status == http::status::ok)
            response->set("Content-Security-Policy", shell::manifest::content_security_policy());
        response->body() = std::move(body);
        response->keep_alive(request_.keep_alive());
        response->prepare_payload();
        http::async_write(socket_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
            if (!ec && response->keep_alive()) self->read();
        });
    }

    void handle() {
        const std::string target(request_.target());
        const std::string path = target.substr(0, target.find('?'));
        if (!bridge_.host_allowed(as_view(request_[http::field::host])))
            return reply(http::status::misdirected_request, "unknown host\n", "text/plain");

        if (websocket::is_upgrade(request_)) {
            if (path != "/__bridge/ws" || !bridge_.origin_allowed(as_view(request_[http::field::origin])) ||
                !same_text(query_value(target, "token"), bridge_.token)) {
                LOG_WARN(kTarget, "bridge connection refused");
                return reply(http::status::forbidden, "forbidden\n", "text/plain");
            }
            std::string window = query_value(target, "window");
            if (window.empty()) window = shell::manifest::kMainWindowLabel;
            if (window != shell::manifest::kMainWindowLabel && window != shell::manifest::kFloatingWindowLabel)
                return reply(http::status::forbidden, "forbidden\n", "text/plain");
            std::make_shared<WsSession>(bridge_, std::move(socket_), std::move(window))->accept(std::move(request_));
            return;
        }
        if (request_.method() != http::verb::get) return reply(http::status::method_not_allowed, "", "text/plain");

        std::optional<std::string> body;
        std::string file = path == "/" ? "/index.html" : path;
        if (file == "/__bridge/ws-shim.js") body = desktop::test_bridge_script();
        else body = desktop::ui_asset(file);
        if (!body) return reply(http::status::not_found, "", "text/plain");
        if (file.size() >= 5 && file.substr(file.size() - 5) == ".html") {
            // The bridge's shim goes first, before the page's own scripts.
            const auto head = body->find("<head>");
            const std::string tag = "<script src=\"/__bridge/ws-shim.js\"></script>";
            if (head != std::string::npos) body->insert(head + 6, tag);
            else body->insert(0, tag);
        }
        reply(http::status::ok, std::move(*body), desktop::mime_type_for(file), file.rfind("/assets/", 0) == 0);
    }

    Bridge& bridge_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
};

void accept_loop(Bridge& bridge, tcp::acceptor& acceptor) {
    acceptor.async_accept([&bridge, &acceptor](beast::error_code ec, tcp::socket socket) {
        if (ec) return;
        // An answer goes out as several writes (a large one as 4 KiB frames);
        // with Nagle's rule each later write would wait for the browser's
        // delayed acknowledgement, some 40 ms, which the program's web view,
        // without a socket, never pays.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(bridge, std::move(socket))->start();
        accept_loop(bridge, acceptor);
    });
}

class BridgeFrameworkHost final : public shell::FrameworkHost {
public:
    explicit BridgeFrameworkHost(testbridge::WindowHost& windows) : windows_(windows) {}
    std::vector<std::string> window_labels() override { return windows_.labels(); }
    orl::Result<api::OJson> window_command(const std::string& label, const std::string& command,
                                           const shell::WindowArgs& args) override {
        return windows_.command(label, command, args);
    }
    orl::Status create_window(const shell::NewWindow& window) override { return windows_.create(window); }
    orl::Status enable_autostart() override {
        autostart_ = true;
        return {};
    }
    orl::Status disable_autostart() override {
        autostart_ = false;
        return {};
    }
    bool autostart_enabled() override { return autostart_; }
    std::optional<std::string> current_deep_link() override { return std::nullopt; }
    void save_dialog(const std::string&, const std::string&, const std::string& default_path,
                     std::function<void(std::optional<std::string>)> done) override {
        const char* path = std::getenv("ORLENTIC_TEST_SAVE_PATH");
        if (!path || !*path) return done(std::nullopt);
        // A folder takes each file under the name the page suggested.
        std::filesystem::path chosen(path);
        if (std::filesystem::is_directory(chosen)) chosen /= std::filesystem::path(default_path).filename();
        done(chosen.string());
    }
    void open_dialog(const std::string&, const std::string&, const std::vector<std::string>&,
                     std::function<void(std::optional<std::string>)> done) override {
        const char* path = std::getenv("ORLENTIC_TEST_OPEN_PATH");
        done(path && *path ? std::optional<std::string>(path) : std::nullopt);
    }
    void request_exit(int) override {}
    void request_restart() override {}
    orl::Status open_uri(const std::string& uri) override { return base_->open_uri(uri); }
    orl::Result<shell::TrayHandle> create_tray(const shell::NewTray& tray) override { return base_->create_tray(tray); }

private:
    testbridge::WindowHost& windows_;
    std::unique_ptr<shell::FrameworkHost> base_ = shell::windowless_framework_host();
    bool autostart_ = false;
};

class BridgeApp final : public orl::AppHandle, public orl::TrackedEmitter {
public:
    explicit BridgeApp(Bridge& bridge) : bridge_(bridge) {}
    void emit(const std::string& event, api::OJson payload) override { emit_tracked(event, std::move(payload), nullptr); }
    void emit_tracked(const std::string& event, api::OJson payload, std::shared_ptr<void> delivery) override {
        asio::post(bridge_.io, [this, event, payload = std::move(payload), delivery = std::move(delivery)] {
            bridge_.broadcast(api::event_text(event, payload), delivery);
        });
    }
    orl::Status show_main_window() override { return {}; }
    orl::Status unminimize_main_window() override { return {}; }
    orl::Status focus_main_window() override { return {}; }
    void notify(const std::string& title, const std::string& body) override {
        LOG_INFO(kTarget, "notification: {}: {}", title, body);
    }
    orl::Result<std::filesystem::path> app_data_dir() override { return shell::resolve_app_data_dir(); }
    orl::Result<std::filesystem::path> documents_dir() override { return shell::resolve_documents_dir(); }
    orl::Result<std::filesystem::path> home_dir() override { return shell::resolve_home_dir(); }

private:
    Bridge& bridge_;
};

}  // namespace

int main() {
    logs::init();
    shell::route_glib_log();
    if (const char* ca = std::getenv("ORLENTIC_TEST_CA_FILE"); ca && *ca) net::trust_ca_file_for_tests(ca);
    shell::AnalyticsConfig analytics_config = shell::build_analytics_config();
    if (const char* url = std::getenv("ORLENTIC_TEST_ANALYTICS_URL"); url && *url) analytics_config.base_url = url;
    // Made before the bridge, whose command surface refers to it.
    shell::AnalyticsClient analytics(std::move(analytics_config));
    update::UpdaterConfig updater = update::default_updater_config();
    if (const char* url = std::getenv("ORLENTIC_TEST_UPDATE_URL"); url && *url) {
        std::optional<std::filesystem::path> root;
        if (const char* dir = std::getenv("ORLENTIC_TEST_INSTALL_ROOT"); dir && *dir) root = dir;
        // The key its packages are signed with: without one nothing is checked.
        std::optional<std::string> key;
        if (const char* text = std::getenv("ORLENTIC_TEST_UPDATE_PUBKEY"); text && *text) key = text;
        updater = update::updater_config_with(update::UpdaterOverrides{std::string(url), key, root});
    }
    Bridge* live_bridge = nullptr;
    testbridge::WindowHost windows([&live_bridge](const std::string& label, const std::string& event,
                                                  const api::OJson& payload) {
        if (!live_bridge) return;
        asio::post(live_bridge->io, [b = live_bridge, label, text = api::event_text(event, payload)] {
            b->deliver(label, text);
        });
    });
    BridgeFrameworkHost framework(windows);  // outlives the command surface that refers to it
    Bridge bridge;
    bridge.windows = &windows;
    live_bridge = &bridge;
    bridge.token = random_token();
    bridge.app = std::make_shared<BridgeApp>(bridge);
    bridge.pool = std::make_unique<orl::WorkerPool>(std::max(2u, std::thread::hardware_concurrency()));
    sip::EngineOptions engine;
    if (const char* bind = std::getenv("ORLENTIC_TEST_SIP_BIND"); bind && *bind) engine.bind_address = bind;
    if (const char* audio = std::getenv("ORLENTIC_TEST_AUDIO"); audio && *audio) engine.audio = audio;
    if (auto ready = shell::setup_core(bridge.app, std::move(engine), bridge.pool.get(),
                                       provisioning::default_bootstrap_settings(), updater);
        !ready)
        orl::fatal_stop(ready.message());
    bridge.surface = std::make_unique<api::CommandSurface>(bridge.pool.get());
    commands::register_all(*bridge.surface, updater, analytics);
    // The windows are the recording stand-ins; the rest needs a desktop and is refused.
    shell::register_framework_commands(*bridge.surface, framework, updater, analytics);

    tcp::acceptor acceptor(bridge.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    bridge.port = acceptor.local_endpoint().port();
    accept_loop(bridge, acceptor);
    std::printf("{\"url\":\"http://127.0.0.1:%u/?token=%s\",\"port\":%u,\"token\":\"%s\"}\n", bridge.port,
                bridge.token.c_str(), bridge.port, bridge.token.c_str());
    std::fflush(stdout);

    std::thread io_thread([&bridge] { bridge.io.run(); });
    auto guard = asio::make_work_guard(bridge.io);

    std::string line;
    while (std::getline(std::cin, line)) {
        const auto args = api::Json::parse(line, nullptr, false);
        if (!args.is_array()) continue;
        std::vector<std::string> argv{"orlentic"};
        for (const auto& a : args)
            if (a.is_string()) argv.push_back(a.get<std::string>());
        if (auto url = shell::deep_link_from_args(argv))
            bridge.app->emit(shell::kDeepLinkEvent, nlohmann::ordered_json::array({*url}));
    }

    guard.reset();
    asio::post(bridge.io, [&] {
        acceptor.close();
        bridge.io.stop();
    });
    io_thread.join();
    bridge.pool.reset();  // queued asynchronous commands answer first
    shell::run_exit_handling();
    return 0;
}
