#pragma once
// The real-time listener of an agent session: it holds one WebSocket to the
// call-centre server open for the whole session, hands every JSON message
// to the user interface as agent:ws-event unread, reports its state as
// agent:ws-state, and reconnects with a back-off (1 s doubling to 30 s,
// back to 1 s after each successful handshake) for as long as the session
// lasts. It runs on a thread of its own; stop() ends it without waiting.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.h"
#include "common/app_handle.h"
#include "common/url.h"

namespace agent {

inline constexpr const char* kWsLogTarget = "dorvani_lib::agent::ws";

struct WsEndpoint {
    bool tls = false;
    std::string host;       // as the URL writes it (an IPv6 address in brackets)
    std::uint16_t port = 0;
    std::string target;     // "/agente/<token>", percent-encoded
    std::string href;       // the whole URL
    std::string log_text;   // the URL up to and including "/agente/": no token
};

// "http" becomes "ws", "https" "wss", on the base URL's host and port; the
// base path, query and user information are not carried over. Fails with
// "scheme '{}' não suportado", "URL sem host" or the URL parser's text.
orl::Result<WsEndpoint, std::string> derive_ws_endpoint(const orl::url::Url& base, std::string_view token);

// Parses a received text and emits it as agent:ws-event, with `delivery`
// kept until the page has it; a text that is not JSON is logged (cut to
// 1024 characters) and dropped.
void emit_ws_event(orl::AppHandle& app, std::string_view text, std::shared_ptr<void> delivery = nullptr);

// Events handed to the page and not yet taken by it, at most. While that
// many are out, the listener reads nothing more: the server's sending is
// held up by TCP instead of the program's memory filling with its events.
inline constexpr std::size_t kMaxWsEventsInFlight = 128;

class WsListener {
public:
    struct Options {
        // Trusted besides the system's roots.
        std::filesystem::path extra_ca_file;
        // Each of the TLS and the WebSocket handshakes; one that takes
        // longer fails, and the back-off and reconnect follow.
        std::chrono::milliseconds handshake_timeout{10000};
        // An open connection that brings nothing for half this time is
        // pinged; one that brings nothing for all of it counts as lost.
        // Only time spent reading counts: not the time the listener waits
        // for the page to take its events.
        std::chrono::milliseconds idle_timeout{40000};
    };

    // Starts the listener's thread at once.
    static std::shared_ptr<WsListener> start(orl::AppHandlePtr app, WsEndpoint endpoint, Options options);
    ~WsListener();
    WsListener(const WsListener&) = delete;
    WsListener& operator=(const WsListener&) = delete;

    // Cancels the listener; it closes its connection and ends by itself.
    void stop();
    // Waits for the listener's end (after stop()).
    void join();
    bool finished() const { return finished_.load(); }

    struct Run;

private:
    WsListener() = default;

    std::shared_ptr<Run> run_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

}  // namespace agent
