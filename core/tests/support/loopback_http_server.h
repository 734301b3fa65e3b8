#pragma once
// The tests' one HTTP server: HTTP/1.1 and WebSocket on 127.0.0.1 and a
// port the system picks, plain or over TLS, standing in for every server the
// program talks to (webhook receivers, document and package hosts, the
// update, analytics and call-centre services). Every route answers from a
// script (status, headers, body, a delay, a body in pieces with pauses, a
// stall, a dropped connection); every request and every WebSocket
// connection is recorded. Built on Boost.Beast; one thread per connection,
// all stopped and joined when the server goes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "support/wait.h"

namespace testsupport {

struct ScriptedReply {
    enum class Drop { None, BeforeReply, AfterHeaders, AfterFirstPiece };
    enum class Hold { None, BeforeReply, AfterFirstPiece };

    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Waited before anything of the reply is sent.
    std::chrono::milliseconds delay{0};
    // Not empty: the body goes out chunked in these pieces, with a pause
    // before each piece after the first.
    std::vector<std::string> chunks;
    // Not empty (and no chunks): `body` goes out in pieces of these sizes,
    // the rest in one last piece, with the same pause between them.
    std::vector<std::size_t> pieces;
    std::chrono::milliseconds chunk_pause{0};
    // False: no Content-Length; the body ends when the connection closes.
    bool content_length = true;
    // BeforeReply: the connection is closed without a byte of reply;
    // AfterHeaders: after the headers and the first half of the body;
    // AfterFirstPiece: after the first piece. The peer sees the connection
    // lost, not ended (no TLS close_notify).
    Drop drop = Drop::None;
    // Nothing more is sent (before the reply, or after its first piece)
    // until the server stops.
    Hold hold = Hold::None;

    static ScriptedReply json(unsigned status, std::string body);
    static ScriptedReply text(unsigned status, std::string body, std::string content_type = "text/plain");
    static ScriptedReply empty(unsigned status);
    static ScriptedReply redirect(std::string location, unsigned status = 302);
};

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent, query included
    std::string path;    // the target without its query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::size_t connection = 0;  // which TCP connection carried it, from 1
};

struct WsAction {
    enum class Kind { Text, Binary, Ping, Pause, Close, Drop, Silence, Flood };
    Kind kind = Kind::Text;
    std::string data;
    std::chrono::milliseconds pause{0};
    std::size_t count = 0;

    static WsAction text(std::string data) { return {Kind::Text, std::move(data), {}}; }
    static WsAction binary(std::string data) { return {Kind::Binary, std::move(data), {}}; }
    static WsAction ping(std::string payload) { return {Kind::Ping, std::move(payload), {}}; }
    static WsAction wait(std::chrono::milliseconds pause) { return {Kind::Pause, {}, pause}; }
    // A close frame from the server.
    static WsAction close() { return {Kind::Close, {}, {}}; }
    // The TCP connection cut without a close frame.
    static WsAction drop() { return {Kind::Drop, {}, {}}; }
    // The server goes dead without closing: it neither reads (so answers no
    // ping) nor sends, until it is stopped.
    static WsAction silence() { return {Kind::Silence, {}, {}}; }
    // `count` text messages as fast as the connection takes them:
    // {"pad":"<padding>","seq":<n>} for n from 0, the padding `data`.
    static WsAction flood(std::size_t count, std::string padding) {
        return {Kind::Flood, std::move(padding), {}, count};
    }
};

// One WebSocket connection's script: refused, or accepted and then the
// actions in order; after the last one the server reads until the client
// closes (or the actions closed or dropped the connection).
struct WsScript {
    unsigned refuse_status = 0;  // non-zero: the upgrade is answered with it
    std::vector<WsAction> actions;
};

struct WsConnection {
    std::string target;
    std::map<std::string, std::string> headers;  // of the upgrade request, names in lower case
    std::chrono::steady_clock::time_point at;     // when the upgrade arrived
    bool accepted = false;
    std::vector<std::string> messages;            // data frames from the client
    std::vector<std::string> pongs;               // pong payloads from the client
    int close_frames = 0;                         // close frames from the client
    std::size_t flooded = 0;                      // flood messages written so far
    bool ended = false;
};

class LoopbackHttpServer {
public:
    struct Options {
        // Both set: the server speaks TLS with this certificate.
        std::filesystem::path cert_file;
        std::filesystem::path key_file;

        // TLS with the certificate for 127.0.0.1 and localhost that the
        // tests' shared CA signed (test_ca_file()).
        static Options shared_tls();
    };

    LoopbackHttpServer();
    explicit LoopbackHttpServer(Options options);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://..." with TLS.
    std::string base_url() const;
    // The base URL and `path`.
    std::string url(const std::string& path = "/") const { return base_url() + path; }

    // The replies of a method and path (the raw path, without query): one
    // per request, in order, the last one repeating. Unrouted paths get 404.
    void route(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies);
    void route(const std::string& method, const std::string& path, ScriptedReply reply);
    // The reply of a path whatever the method.
    void route(const std::string& path, ScriptedReply reply);
    // The reply of every request that no route names (404 without it).
    void answer_all(ScriptedReply reply);
    // WebSocket upgrades to paths under `prefix`: one script per
    // connection, in order, the last one repeating.
    void websocket(const std::string& prefix, std::vector<WsScript> scripts);

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests arrived; returns them all.
    std::vector<RecordedRequest> wait_requests(std::size_t count,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::vector<WsConnection> ws_connections() const;
    std::vector<WsConnection> wait_ws_connections(std::size_t count,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until the predicate holds over the connections; a failure on time-out.
    ::testing::AssertionResult wait_ws(const std::function<bool(const std::vector<WsConnection>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    bool tls_ = false;
};

}  // namespace testsupport
