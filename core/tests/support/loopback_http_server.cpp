#include "support/loopback_http_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/test_ca.h"
#include "support/wait.h"

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

ScriptedReply ScriptedReply::json(unsigned status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::text(unsigned status, std::string body, std::string content_type) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(content_type)}};
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::empty(unsigned status) {
    ScriptedReply reply;
    reply.status = status;
    return reply;
}

ScriptedReply ScriptedReply::redirect(std::string location, unsigned status) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

LoopbackHttpServer::Options LoopbackHttpServer::Options::shared_tls() {
    const ServerCertificate& certificate = loopback_certificate();
    return Options{certificate.cert_file, certificate.key_file};
}

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

template <class Fields>
std::map<std::string, std::string> header_map(const Fields& fields) {
    std::map<std::string, std::string> out;
    for (const auto& field : fields) out[lower(std::string(field.name_string()))] = std::string(field.value());
    return out;
}

std::string head_of(const ScriptedReply& reply, bool chunked) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    else if (reply.content_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    else head += "Connection: close\r\n";
    return head + "\r\n";
}

std::string chunk(const std::string& piece) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return size + piece + "\r\n";
}

// The body's pieces as they go out: chunks framed, or `pieces` cut from the
// body, the rest in one last piece.
std::vector<std::string> pieces_of(const ScriptedReply& reply) {
    std::vector<std::string> out;
    if (!reply.chunks.empty()) {
        for (const std::string& piece : reply.chunks) out.push_back(chunk(piece));
        out.push_back("0\r\n\r\n");
        return out;
    }
    std::size_t sent = 0;
    for (std::size_t size : reply.pieces) {
        if (sent >= reply.body.size()) break;
        out.push_back(reply.body.substr(sent, size));
        sent += out.back().size();
    }
    if (sent < reply.body.size() || out.empty()) out.push_back(reply.body.substr(sent));
    return out;
}

}  // namespace

struct LoopbackHttpServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<asio::ssl::context> tls;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    // Keyed by method and path; the method "" matches any.
    std::map<std::pair<std::string, std::string>, std::vector<ScriptedReply>> routes;
    std::optional<ScriptedReply> fallback;
    std::map<std::pair<std::string, std::string>, std::size_t> served;
    std::vector<std::pair<std::string, std::vector<WsScript>>> ws_routes;
    std::map<std::string, std::size_t> ws_served;
    std::vector<RecordedRequest> requests;
    std::vector<WsConnection> ws;
    std::set<int> open_fds;
    std::size_t connections = 0;
    std::vector<std::thread> threads;
    std::thread acceptor_thread;

    // False when the server stopped during the wait.
    bool sleep(std::chrono::milliseconds pause) {
        std::unique_lock lock(mutex);
        return !changed.wait_for(lock, pause, [this] { return stopping; });
    }

    std::optional<ScriptedReply> reply_for(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = routes.find({method, path});
        if (it == routes.end()) it = routes.find({"", path});
        if (it == routes.end() || it->second.empty()) return fallback;
        std::size_t& index = served[it->first];
        const ScriptedReply& reply = it->second[std::min(index, it->second.size() - 1)];
        ++index;
        return reply;
    }

    std::optional<WsScript> ws_script_for(const std::string& path) {
        std::lock_guard lock(mutex);
        for (const auto& [prefix, scripts] : ws_routes) {
            if (!path.starts_with(prefix) || scripts.empty()) continue;
            std::size_t& index = ws_served[prefix];
            const WsScript& script = scripts[std::min(index, scripts.size() - 1)];
            ++index;
            return script;
        }
        return std::nullopt;
    }

    template <class Change>
    void record(Change change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }

    void accept_loop() {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket(io);
            acceptor.accept(socket, ec);
            if (ec) return;
            std::lock_guard lock(mutex);
            if (stopping) return;
            const int fd = socket.native_handle();
            open_fds.insert(fd);
            const std::size_t id = ++connections;
            threads.emplace_back([this, s = std::move(socket), id]() mutable { serve_connection(std::move(s), id); });
        }
    }

    void serve_connection(tcp::socket socket, std::size_t id) {
        const int fd = socket.native_handle();
        // Forgotten before it is closed, so that stopping never shuts down
        // a number the system has already given to another socket.
        auto forget = [&] {
            std::lock_guard lock(mutex);
            open_fds.erase(fd);
        };
        beast::error_code ec;
        if (tls) {
            asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (!ec) serve_requests(stream, id, fd);
            forget();
            stream.lowest_layer().close(ec);
        } else {
            serve_requests(socket, id, fd);
            forget();
            socket.close(ec);
        }
    }

    template <class Stream>
    void serve_requests(Stream& stream, std::size_t id, int fd) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(std::uint64_t{64} << 20);
            beast::error_code ec;
            http::read(stream, buffer, parser, ec);
            if (ec) return;
            http::request<http::string_body> request = parser.release();
            const std::string target(request.target());
            const std::string path = target.substr(0, target.find('?'));

            if (websocket::is_upgrade(request)) {
                if (auto script = ws_script_for(path)) {
                    serve_websocket(stream, std::move(request), *script, fd);
                    return;
                }
            }

            RecordedRequest recorded{std::string(request.method_string()), target, path, header_map(request),
                                     request.body(), id};
            record([&] { requests.push_back(recorded); });

            auto reply = reply_for(recorded.method, path);
            if (!reply) reply = ScriptedReply::text(404, "no route");
            if (reply->delay.count() > 0 && !sleep(reply->delay)) return;
            if (reply->hold == ScriptedReply::Hold::BeforeReply) {
                hold_until_stopped();
                return;
            }
            if (reply->drop == ScriptedReply::Drop::BeforeReply) {
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
            if (!write_reply(stream, *reply, fd)) return;
            if (!request.keep_alive()) return;
        }
    }

    void hold_until_stopped() {
        while (sleep(std::chrono::hours(1))) {
        }
    }

    // False when the connection is to close after it.
    template <class Stream>
    bool write_reply(Stream& stream, const ScriptedReply& reply, int fd) {
        beast::error_code ec;
        const bool chunked = !reply.chunks.empty();
        asio::write(stream, asio::buffer(head_of(reply, chunked)), ec);
        if (ec) return false;
        if (reply.drop == ScriptedReply::Drop::AfterHeaders) {
            const std::string half = chunked ? chunk(reply.chunks.front()) : reply.body.substr(0, reply.body.size() / 2);
            asio::write(stream, asio::buffer(half), ec);
            ::shutdown(fd, SHUT_RDWR);
            return false;
        }
        const std::vector<std::string> pieces = pieces_of(reply);
        // The chunked body's last piece is its terminator, sent at once.
        const std::size_t paced = chunked ? reply.chunks.size() : pieces.size();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0 && i < paced && reply.chunk_pause.count() > 0 && !sleep(reply.chunk_pause)) return false;
            asio::write(stream, asio::buffer(pieces[i]), ec);
            if (ec) return false;
            if (i == 0 && reply.drop == ScriptedReply::Drop::AfterFirstPiece) {
                ::shutdown(fd, SHUT_RDWR);
                return false;
            }
            if (i == 0 && reply.hold == ScriptedReply::Hold::AfterFirstPiece) {
                hold_until_stopped();
                return false;
            }
        }
        if (chunked || reply.content_length) return true;
        // The body ends with the connection, and over TLS that end must be
        // told (close_notify), or the client takes it for a cut.
        if constexpr (requires { stream.shutdown(ec); }) stream.shutdown(ec);
        return false;
    }

    template <class Stream>
    void serve_websocket(Stream& stream, http::request<http::string_body> request, const WsScript& script, int fd) {
        std::size_t index = 0;
        record([&] {
            WsConnection connection;
            connection.target = std::string(request.target());
            connection.headers = header_map(request);
            connection.at = std::chrono::steady_clock::now();
            connection.accepted = script.refuse_status == 0;
            ws.push_back(std::move(connection));
            index = ws.size() - 1;
        });
        auto finish = [&] { record([&] { ws[index].ended = true; }); };

        if (script.refuse_status != 0) {
            ScriptedReply refusal = ScriptedReply::text(script.refuse_status, "refused");
            write_reply(stream, refusal, fd);
            finish();
            return;
        }

        websocket::stream<Stream&> socket(stream);
        socket.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong) record([&] { ws[index].pongs.emplace_back(payload); });
            if (kind == websocket::frame_type::close) record([&] { ++ws[index].close_frames; });
        });
        beast::error_code ec;
        socket.accept(request, ec);
        if (ec) {
            finish();
            return;
        }
        for (const WsAction& action : script.actions) {
            switch (action.kind) {
                case WsAction::Kind::Text:
                    socket.text(true);
                    socket.write(asio::buffer(action.data), ec);
                    break;
                case WsAction::Kind::Binary:
                    socket.binary(true);
                    socket.write(asio::buffer(action.data), ec);
                    break;
                case WsAction::Kind::Ping:
                    socket.ping(websocket::ping_data(action.data.c_str()), ec);
                    break;
                case WsAction::Kind::Pause:
                    if (!sleep(action.pause)) ec = asio::error::operation_aborted;
                    break;
                case WsAction::Kind::Close:
                    socket.close(websocket::close_code::normal, ec);
                    finish();
                    return;
                case WsAction::Kind::Drop:
                    ::shutdown(fd, SHUT_RDWR);
                    finish();
                    return;
                case WsAction::Kind::Silence:
                    hold_until_stopped();
                    finish();
                    return;
                case WsAction::Kind::Flood:
                    socket.text(true);
                    for (std::size_t n = 0; n < action.count && !ec; ++n) {
                        socket.write(asio::buffer(R"({"pad":")" + action.data + R"(","seq":)" + std::to_string(n) + "}"),
                                     ec);
                        if (!ec) record([&] { ws[index].flooded = n + 1; });
                    }
                    break;
            }
            if (ec) {
                finish();
                return;
            }
        }
        // Read until the client closes; the callback counts its control frames.
        for (;;) {
            beast::flat_buffer message;
            socket.read(message, ec);
            if (ec) break;
            record([&] { ws[index].messages.push_back(beast::buffers_to_string(message.data())); });
        }
        finish();
    }
};

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(Options{}) {}

LoopbackHttpServer::LoopbackHttpServer(Options options) : impl_(std::make_unique<Impl>()) {
    if (!options.cert_file.empty()) {
        tls_ = true;
        impl_->tls.emplace(asio::ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(options.cert_file.string());
        impl_->tls->use_private_key_file(options.key_file.string(), asio::ssl::context::pem);
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    impl_->acceptor_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
        for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    impl_->changed.notify_all();
    impl_->acceptor_thread.join();
    {
        std::lock_guard lock(impl_->mutex);
        threads.swap(impl_->threads);
    }
    for (auto& thread : threads) thread.join();
}

std::string LoopbackHttpServer::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void LoopbackHttpServer::route(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}] = std::move(replies);
    impl_->served[{method, path}] = 0;
}

void LoopbackHttpServer::route(const std::string& method, const std::string& path, ScriptedReply reply) {
    route(method, path, std::vector<ScriptedReply>{std::move(reply)});
}

void LoopbackHttpServer::route(const std::string& path, ScriptedReply reply) { route("", path, std::move(reply)); }

void LoopbackHttpServer::answer_all(ScriptedReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(reply);
}

void LoopbackHttpServer::websocket(const std::string& prefix, std::vector<WsScript> scripts) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [known, existing] : impl_->ws_routes) {
        if (known == prefix) {
            existing = std::move(scripts);
            impl_->ws_served[prefix] = 0;
            return;
        }
    }
    impl_->ws_routes.emplace_back(prefix, std::move(scripts));
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<RecordedRequest> LoopbackHttpServer::wait_requests(std::size_t count,
                                                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    (void)wait_until(std::to_string(count) + " request(s)", timeout, lock, impl_->changed,
                     [&] { return impl_->requests.size() >= count; });
    return impl_->requests;
}

std::vector<WsConnection> LoopbackHttpServer::ws_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ws;
}

std::vector<WsConnection> LoopbackHttpServer::wait_ws_connections(std::size_t count,
                                                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    (void)wait_until(std::to_string(count) + " WebSocket connection(s)", timeout, lock, impl_->changed,
                     [&] { return impl_->ws.size() >= count; });
    return impl_->ws;
}

::testing::AssertionResult LoopbackHttpServer::wait_ws(const std::function<bool(const std::vector<WsConnection>&)>& done,
                                                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return wait_until("the WebSocket connections the test expects", timeout, lock, impl_->changed,
                      [&] { return done(impl_->ws); });
}

}  // namespace testsupport
