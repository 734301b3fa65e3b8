#include "agent/ws_listener.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <variant>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "agent/reply_text.h"
#include "api/agent_records.h"
#include "common/log.h"
#include "common/tracked_emit.h"
#include "common/strict_json.h"

namespace agent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

namespace {

constexpr std::uint64_t kFirstDelayMs = 1000;
constexpr std::uint64_t kMaxDelayMs = 30000;
constexpr std::size_t kLoggedTextChars = 1024;
// How long a stop waits for the close frame to go out.
constexpr auto kCloseGrace = std::chrono::seconds(2);

void emit_state(orl::AppHandle& app, const char* state) {
    app.emit(api::kAgentWsState, api::Codec<api::AgentWsState>::encode(api::AgentWsState{state}));
}

std::string unbracketed(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

orl::Result<WsEndpoint, std::string> derive_ws_endpoint(const orl::url::Url& base, std::string_view token) {
    std::string scheme;
    if (base.scheme == "http") scheme = "ws";
    else if (base.scheme == "https") scheme = "wss";
    else return orl::unexpected(fmt::format("scheme '{}' não suportado", base.scheme));
    if (!base.host || base.host->kind == orl::url::HostKind::Empty) return orl::unexpected(std::string("URL sem host"));
    const std::uint16_t port = base.port ? *base.port : (scheme == "ws" ? 80 : 443);
    const std::string host = base.host->serialize();

    auto parsed = orl::url::parse(fmt::format("{}://{}:{}/agente/{}", scheme, host, port, token));
    if (!parsed) return orl::unexpected(parsed.message());
    WsEndpoint endpoint;
    endpoint.tls = scheme == "wss";
    endpoint.host = parsed->host ? parsed->host->serialize() : host;
    endpoint.port = parsed->port_or_default().value_or(port);
    endpoint.target = parsed->pathname();
    if (parsed->query) endpoint.target += "?" + *parsed->query;
    endpoint.href = parsed->href();
    endpoint.log_text = scheme + "://" + endpoint.host + (parsed->port ? fmt::format(":{}", *parsed->port) : "") +
                        "/agente/";
    return endpoint;
}

void emit_ws_event(orl::AppHandle& app, std::string_view text, std::shared_ptr<void> delivery) {
    auto read = orl::read_json_reply(text, orl::RepeatedKeys::KeepLast);
    if (auto* failure = std::get_if<orl::JsonReadFailure>(&read)) {
        LOG_WARN(kWsLogTarget, "agent ws: payload não-JSON descartado ({}): {}", failure->message,
                 first_chars(text, kLoggedTextChars));
        return;
    }
    orl::emit_tracked(app, api::kAgentWsEvent, api::OJson(std::get<nlohmann::json>(read)), std::move(delivery));
}

struct WsListener::Run : std::enable_shared_from_this<WsListener::Run> {
    orl::AppHandlePtr app;
    WsEndpoint endpoint;
    Options options;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running = asio::make_work_guard(io);
    std::atomic<bool> stopped{false};
    // Events emitted that the page has not taken yet.
    std::atomic<std::size_t> in_flight{0};

    void request_stop() {
        stopped = true;
        asio::post(io, [] {});  // wakes the loop
    }

    // Runs handlers until `done` holds; false when the stop came first.
    bool run_until(const std::function<bool()>& done) {
        while (!done()) {
            if (stopped) return false;
            io.run_one();
        }
        return true;
    }

    // After a stop: runs handlers until `done` holds or the grace is over.
    void drain(const std::function<bool()>& done, std::chrono::steady_clock::duration grace) {
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (!done()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return;
            io.run_one_for(left);
        }
    }

    // Starts an operation that reports an error code and waits for it; on a
    // stop, `abort` cancels it and its handler is awaited. None: stopped.
    template <class Start>
    std::optional<error_code> await(Start start, const std::function<void()>& abort) {
        bool done = false;
        error_code result;
        start([&](error_code ec) {
            result = ec;
            done = true;
        });
        if (run_until([&] { return done; })) return result;
        abort();
        drain([&] { return done; }, std::chrono::seconds(5));
        return std::nullopt;
    }

    void loop() {
        std::uint64_t delay = kFirstDelayMs;
        while (!stopped) {
            emit_state(*app, "connecting");
            LOG_INFO(kWsLogTarget, "agent ws: conectando em {}", endpoint.log_text);
            if (endpoint.tls) connect_tls(delay);
            else connect_plain(delay);
            if (stopped) break;
            emit_state(*app, "disconnected");

            asio::steady_timer timer(io, std::chrono::milliseconds(delay));
            if (!await([&](auto handler) { timer.async_wait(handler); }, [&] { timer.cancel(); })) break;
            delay = std::min(delay * 2, kMaxDelayMs);
        }
        emit_state(*app, "disconnected");
        LOG_INFO(kWsLogTarget, "agent ws: listener encerrado");
    }

    void connect_plain(std::uint64_t& delay) {
        websocket::stream<beast::tcp_stream> ws(io);
        if (!open_tcp(beast::get_lowest_layer(ws))) return;
        session(ws, delay);
    }

    void connect_tls(std::uint64_t& delay) {
        asio::ssl::context context(asio::ssl::context::tls_client);
        error_code ec;
        context.set_default_verify_paths(ec);
        if (!options.extra_ca_file.empty()) context.load_verify_file(options.extra_ca_file.string(), ec);
        context.set_verify_mode(asio::ssl::verify_peer);
        websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, context);

        SSL* ssl = ws.next_layer().native_handle();
        const std::string host = unbracketed(endpoint.host);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // The host must be in the subjectAltName; a CN alone does not name it.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        error_code ip_check;
        asio::ip::make_address(host, ip_check);
        if (ip_check) {
            SSL_set_tlsext_host_name(ssl, host.c_str());
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        }

        auto& tcp_layer = beast::get_lowest_layer(ws);
        if (!open_tcp(tcp_layer)) return;
        // A server that takes the connection and never answers does not
        // hold the listener: the attempt fails and the back-off follows.
        tcp_layer.expires_after(options.handshake_timeout);
        auto handshake = await([&](auto handler) { ws.next_layer().async_handshake(asio::ssl::stream_base::client, handler); },
                               [&] { tcp_layer.close(); });
        if (!handshake) return;
        if (*handshake) {
            LOG_WARN(kWsLogTarget, "agent ws: falha de conexão: {}", handshake->message());
            return;
        }
        session(ws, delay);
    }

    // Resolves the host and connects; false after a failure (logged) or a stop.
    bool open_tcp(beast::tcp_stream& stream) {
        tcp::resolver resolver(io);
        tcp::resolver::results_type addresses;
        auto resolved = await(
            [&](auto handler) {
                resolver.async_resolve(unbracketed(endpoint.host), std::to_string(endpoint.port),
                                       [&addresses, handler](error_code ec, tcp::resolver::results_type found) {
                                           addresses = std::move(found);
                                           handler(ec);
                                       });
            },
            [&] { resolver.cancel(); });
        if (!resolved) return false;
        if (*resolved) {
            LOG_WARN(kWsLogTarget, "agent ws: falha de conexão: {}", resolved->message());
            return false;
        }
        auto connected = await(
            [&](auto handler) {
                stream.async_connect(addresses, [handler](error_code ec, const tcp::endpoint&) { handler(ec); });
            },
            [&] { stream.close(); });
        if (!connected) return false;
        if (*connected) {
            LOG_WARN(kWsLogTarget, "agent ws: falha de conexão: {}", connected->message());
            return false;
        }
        return true;
    }

    template <class Ws>
    void session(Ws& ws, std::uint64_t& delay) {
        auto& tcp_layer = beast::get_lowest_layer(ws);
        // The connection's own time-outs are the WebSocket layer's, not the stream's.
        tcp_layer.expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = options.handshake_timeout;
        timeouts.idle_timeout = options.idle_timeout;
        timeouts.keep_alive_pings = true;
        ws.set_option(timeouts);
        const bool default_port = endpoint.port == (endpoint.tls ? 443 : 80);
        const std::string host_header = default_port ? endpoint.host : fmt::format("{}:{}", endpoint.host, endpoint.port);
        auto handshake = await([&](auto handler) { ws.async_handshake(host_header, endpoint.target, handler); },
                               [&] { tcp_layer.close(); });
        if (!handshake) return;
        if (*handshake) {
            LOG_WARN(kWsLogTarget, "agent ws: falha de conexão: {}", handshake->message());
            return;
        }
        delay = kFirstDelayMs;
        emit_state(*app, "connected");

        auto close_after_stop = [&](const bool& read_done) {
            // A close frame without status or reason; its failure is of no interest.
            bool closed = false;
            ws.async_close(websocket::close_reason{}, [&](error_code) { closed = true; });
            drain([&] { return closed; }, kCloseGrace);
            tcp_layer.close();
            drain([&] { return closed && read_done; }, std::chrono::seconds(5));
        };
        // While nothing is read, neither the server's pongs nor anything else
        // can arrive: the idle time counts only while the listener reads.
        websocket::stream_base::timeout paused = timeouts;
        paused.idle_timeout = websocket::stream_base::none();
        for (;;) {
            // Nothing more is read while the page has its fill; the server
            // waits on TCP meanwhile.
            const bool no_read = true;
            if (in_flight.load() >= kMaxWsEventsInFlight) {
                ws.set_option(paused);
                if (!run_until([&] { return in_flight.load() < kMaxWsEventsInFlight; })) {
                    close_after_stop(no_read);
                    return;
                }
                ws.set_option(timeouts);  // the next read starts the idle time afresh
            }
            beast::flat_buffer message;
            bool done = false;
            error_code result;
            ws.async_read(message, [&](error_code ec, std::size_t) {
                result = ec;
                done = true;
            });
            if (!run_until([&] { return done; })) {
                close_after_stop(done);
                return;
            }
            if (result == websocket::error::closed || result == asio::error::eof ||
                result == beast::http::error::end_of_stream) {
                LOG_INFO(kWsLogTarget, "agent ws: conexão fechada pelo servidor");
                return;
            }
            if (result) {
                LOG_WARN(kWsLogTarget, "agent ws: erro de leitura: {}", result.message());
                return;
            }
            const std::string text = beast::buffers_to_string(message.data());
            // A binary message that is not UTF-8 is dropped without a word.
            if (ws.got_text() || is_utf8(text)) emit_ws_event(*app, text, delivery());
        }
    }

    // Counts one event out until the page takes it (or it is dropped),
    // then wakes the loop in case it waits for room.
    std::shared_ptr<void> delivery() {
        ++in_flight;
        return orl::delivery_token([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            --self->in_flight;
            asio::post(self->io, [] {});
        });
    }
};

std::shared_ptr<WsListener> WsListener::start(orl::AppHandlePtr app, WsEndpoint endpoint, Options options) {
    std::shared_ptr<WsListener> listener(new WsListener());
    auto run = std::make_shared<Run>();
    run->app = std::move(app);
    run->endpoint = std::move(endpoint);
    run->options = std::move(options);
    listener->run_ = run;
    listener->thread_ = std::thread([run, finished = &listener->finished_] {
        run->loop();
        *finished = true;
    });
    return listener;
}

WsListener::~WsListener() {
    stop();
    join();
}

void WsListener::stop() {
    if (run_) run_->request_stop();
}

void WsListener::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace agent
