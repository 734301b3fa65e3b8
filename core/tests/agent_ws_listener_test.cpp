// The real-time listener against a loopback WebSocket server: the address
// it derives, the frames it hands on or drops, reconnecting on the back-off
// schedule after a close, a cut connection, a refused upgrade, a handshake
// that never ends and a link that goes dead, a flood held back while the
// page is busy and the link kept meanwhile, the server's certificate, and
// stopping with one close frame. No log line holds the token.

#include <sys/socket.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/ws_listener.h"
#include "common/log.h"
#include "common/url.h"
#include "support/loopback_http_server.h"
#include "support/recording_app.h"
#include "support/test_ca.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;
using testsupport::WsAction;
using testsupport::WsScript;

constexpr const char* kToken = "TOKEN-abc_123";

std::string ws_log() {
    std::string out;
    for (const auto& entry : logs::snapshot_logs())
        if (entry.target == "dorvani_lib::agent::ws") out += entry.level + " " + entry.message + "\n";
    return out;
}

// Takes TCP connections and never says a word on them.
class SilentAcceptor {
public:
    SilentAcceptor() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("silent acceptor: cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stopping_) {
                pollfd ready{fd_, POLLIN, 0};
                if (::poll(&ready, 1, 50) != 1) continue;
                const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted < 0) continue;
                held_.push_back(accepted);
                ++accepted_;
            }
        });
    }
    ~SilentAcceptor() {
        stopping_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }
    ::testing::AssertionResult wait_accepted(int count, std::chrono::milliseconds timeout) const {
        return testsupport::wait_until(std::to_string(count) + " accepted connection(s)", timeout,
                                       [&] { return accepted_ >= count; });
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

class WsListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs::init();
        logs::clear_log_buffer();
        app_ = std::make_shared<testsupport::RecordingApp>();
    }

    std::shared_ptr<agent::WsListener> start(agent::WsListener::Options options = {}) {
        return start_at(server_.base_url(), std::move(options));
    }
    std::shared_ptr<agent::WsListener> start_at(const std::string& base_url, agent::WsListener::Options options = {}) {
        auto base = orl::url::parse(base_url + "/app/");
        auto endpoint = agent::derive_ws_endpoint(*base, kToken);
        EXPECT_TRUE(endpoint);
        return agent::WsListener::start(app_, *endpoint, std::move(options));
    }
    int count_states(const std::string& state) {
        int n = 0;
        for (const auto& s : states()) n += s == state;
        return n;
    }
    // Until the listener has reported `state` at least `times` times.
    ::testing::AssertionResult wait_for_state(const std::string& state, int times = 1) {
        return app_->wait(
            [&](const auto& events) {
                int seen = 0;
                for (const auto& e : events) seen += e.first == "agent:ws-state" && e.second["state"] == state;
                return seen >= times;
            },
            10s, "the listener to report " + state + " " + std::to_string(times) + " time(s)");
    }

    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const auto& [name, payload] : app_->events())
            if (name == "agent:ws-state") out.push_back(payload["state"].get<std::string>());
        return out;
    }

    std::shared_ptr<testsupport::RecordingApp> app_;
    LoopbackHttpServer server_;
};

TEST(WsEndpoint, DerivesTheAddressFromTheBaseUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h.test:8443/app/", "wss://h.test:8443/agente/T"},
        {"http://h.test/", "ws://h.test/agente/T"},
        {"https://H.Test/", "wss://h.test/agente/T"},
        {"http://h.test:8080/x/y?q=1", "ws://h.test:8080/agente/T"},
        {"https://[::1]:9/", "wss://[::1]:9/agente/T"},
    };
    for (const auto& [base, href] : cases) {
        auto endpoint = agent::derive_ws_endpoint(*orl::url::parse(base), "T");
        ASSERT_TRUE(endpoint) << base;
        EXPECT_EQ(endpoint->href, href) << base;
        EXPECT_EQ(endpoint->log_text, std::string(href).substr(0, std::string(href).size() - 1)) << base;
    }
    EXPECT_EQ(agent::derive_ws_endpoint(*orl::url::parse("ftp://h/"), "T").error(), "scheme 'ftp' não suportado");
    auto spaced = agent::derive_ws_endpoint(*orl::url::parse("http://h/"), "a b");
    EXPECT_EQ(spaced->target, "/agente/a%20b");
}

TEST_F(WsListenerTest, HandsOnJsonMessagesAndDropsTheRest) {
    server_.websocket("/agente/", {WsScript{0,
                                            {WsAction::text(R"({"tipo":"CHAMADA","b":1,"a":2,"b":3})"),
                                             WsAction::text("42"), WsAction::text("hello"),
                                             WsAction::binary(R"({"x":[true]})"), WsAction::binary("\xFF\xFE"),
                                             WsAction::ping("abc"), WsAction::text("null")}}});
    auto listener = start();
    ASSERT_TRUE(app_->wait([](const auto& events) {
        int seen = 0;
        for (const auto& e : events) seen += e.first == "agent:ws-event";
        return seen == 4;
    }));
    ASSERT_TRUE(server_.wait_ws([](const auto& c) { return !c.empty() && !c[0].pongs.empty(); }));
    const auto connection = server_.ws_connections().at(0);
    EXPECT_EQ(connection.target, std::string("/agente/") + kToken);
    EXPECT_EQ(connection.headers.count("authorization"), 0u);
    EXPECT_EQ(connection.headers.count("sec-websocket-protocol"), 0u);
    EXPECT_EQ(connection.pongs, std::vector<std::string>{"abc"});

    EXPECT_EQ(app_->lines("agent:ws-event"),
              (std::vector<std::string>{R"(agent:ws-event {"a":2,"b":3,"tipo":"CHAMADA"})", "agent:ws-event 42",
                                        R"(agent:ws-event {"x":[true]})", "agent:ws-event null"}));
    EXPECT_NE(ws_log().find("WARN agent ws: payload não-JSON descartado (invalid JSON at byte 0): hello\n"),
              std::string::npos) << ws_log();
    EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected"}));

    listener->stop();
    listener->join();
    ASSERT_TRUE(server_.wait_ws([](const auto& c) { return c[0].ended; }));
    EXPECT_EQ(server_.ws_connections().at(0).close_frames, 1);
    EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "disconnected"}));
    const std::string log = ws_log();
    EXPECT_NE(log.find("INFO agent ws: conectando em " + server_.base_url().replace(0, 4, "ws") + "/agente/\n"),
              std::string::npos) << log;
    EXPECT_NE(log.find("INFO agent ws: listener encerrado"), std::string::npos);
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
}

TEST_F(WsListenerTest, ReconnectsOnTheBackOffScheduleAfterACloseADropAndARefusal) {
    server_.websocket("/agente/", {WsScript{0, {WsAction::close()}}, WsScript{0, {WsAction::drop()}},
                                   WsScript{403, {}}, WsScript{}});
    auto listener = start();
    const auto connections = server_.wait_ws_connections(4, 15s);
    ASSERT_EQ(connections.size(), 4u);
    auto gap = [&](int i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(connections[i].at - connections[i - 1].at).count();
    };
    // A handshake that succeeds starts the delay again at 1 s; a refused one doubles it.
    EXPECT_GE(gap(1), 950);
    EXPECT_LT(gap(1), 1800);
    EXPECT_GE(gap(2), 950);
    EXPECT_LT(gap(2), 1800);
    EXPECT_GE(gap(3), 1950);
    EXPECT_LT(gap(3), 2900);
    ASSERT_TRUE(app_->wait([](const auto& events) {
        int connected = 0;
        for (const auto& e : events) connected += e.first == "agent:ws-state" && e.second["state"] == "connected";
        return connected == 3;
    }));
    EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "disconnected", "connecting", "connected",
                                                  "disconnected", "connecting", "disconnected", "connecting",
                                                  "connected"}));
    const std::string log = ws_log();
    EXPECT_NE(log.find("INFO agent ws: conexão fechada pelo servidor"), std::string::npos) << log;
    EXPECT_NE(log.find("WARN agent ws: falha de conexão: "), std::string::npos) << log;
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
    listener->stop();
}

TEST_F(WsListenerTest, AStopDuringTheHandshakeEndsTheListenerAtOnce) {
    // A socket that listens but never answers: the upgrade hangs.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);

    auto endpoint = agent::derive_ws_endpoint(*orl::url::parse("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"), kToken);
    auto listener = agent::WsListener::start(app_, *endpoint, {});
    // Stopped once its upgrade request is in, waiting for the answer.
    pollfd connection{silent, POLLIN, 0};
    ASSERT_EQ(::poll(&connection, 1, 10000), 1);
    connection.fd = ::accept(silent, nullptr, nullptr);
    ASSERT_GE(connection.fd, 0);
    EXPECT_EQ(::poll(&connection, 1, 10000), 1);
    const auto before = std::chrono::steady_clock::now();
    listener->stop();
    listener->join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "disconnected"}));
    ::close(connection.fd);
    ::close(silent);
}

TEST_F(WsListenerTest, AHandshakeThatNeverEndsTimesOutAndIsTriedAgain) {
    for (const char* scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        app_->clear();
        logs::clear_log_buffer();
        SilentAcceptor silent;
        agent::WsListener::Options options;
        // The server never answers: any time-out fails the same way.
        options.handshake_timeout = 100ms;
        auto listener = start_at(fmt::format("{}://127.0.0.1:{}", scheme, silent.port()), options);
        // The first attempt gives up after its time-out; the next follows the 1 s back-off.
        ASSERT_TRUE(silent.wait_accepted(2, 10s));
        ASSERT_TRUE(wait_for_state("disconnected", 2));
        listener->stop();
        listener->join();
        EXPECT_EQ(count_states("connected"), 0);
        EXPECT_NE(ws_log().find("WARN agent ws: falha de conexão: "), std::string::npos) << ws_log();
    }
}

TEST_F(WsListenerTest, ALinkThatStopsAnsweringPingsIsDroppedAndReconnected) {
    server_.websocket("/agente/", {WsScript{0, {WsAction::silence()}}, WsScript{}});
    agent::WsListener::Options options;
    options.idle_timeout = 1s;
    auto listener = start(options);
    ASSERT_EQ(server_.wait_ws_connections(2, 15s).size(), 2u);
    ASSERT_TRUE(wait_for_state("connected", 2));
    EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "disconnected", "connecting", "connected"}));
    EXPECT_NE(ws_log().find("WARN agent ws: erro de leitura: "), std::string::npos) << ws_log();
    // A server that answers the pings keeps its connection however quiet it
    // is: for twice the time a silent link lasted above.
    EXPECT_FALSE(server_.wait_ws([](const auto& c) { return c.size() > 2 || c[1].ended; }, 2s));
    EXPECT_EQ(server_.ws_connections().at(1).close_frames, 0);
    listener->stop();
}

TEST_F(WsListenerTest, AFloodWaitsForThePageAndLosesNothing) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's slowdown leaves the flood unread within any bound worth waiting";
#endif
    constexpr std::size_t kCount = 10000;
    const std::string padding(4096, 'p');
    server_.websocket("/agente/", {WsScript{0, {WsAction::flood(kCount, padding)}}});
    app_->hold_deliveries(true);
    auto listener = start();
    (void)testsupport::wait_until("the page to hold its bound of events", 10s,
                                  [&] { return app_->held() >= agent::kMaxWsEventsInFlight; });
    ASSERT_EQ(app_->held(), agent::kMaxWsEventsInFlight);
    // The page takes nothing: the listener reads no further, and TCP makes
    // the server wait. A listener that read on would have handed on more
    // than its bound well within this second.
    EXPECT_FALSE(server_.wait_ws([&](const auto& c) { return c[0].flooded == kCount; }, 1s));
    EXPECT_EQ(app_->held(), agent::kMaxWsEventsInFlight);

    app_->hold_deliveries(false);
    ASSERT_TRUE(app_->wait(
        [&](const auto& events) {
            std::size_t seen = 0;
            for (const auto& e : events) seen += e.first == "agent:ws-event";
            return seen == kCount;
        },
        30s));
    std::size_t next = 0;
    for (const auto& [name, payload] : app_->events()) {
        if (name != "agent:ws-event") continue;
        ASSERT_EQ(payload["seq"], next) << "every event, in order";
        ++next;
    }
    EXPECT_EQ(app_->most_held(), agent::kMaxWsEventsInFlight);
    EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected"}));
    listener->stop();
}

// A page that takes nothing for longer than the idle time leaves the link
// alone: while the listener does not read, no pong could reach it, so that
// time does not count as silence. Reading again, it counts again.
TEST_F(WsListenerTest, APageThatTakesItsTimeKeepsAHealthyConnection) {
    constexpr std::size_t kCount = agent::kMaxWsEventsInFlight + 72;
    // After its flood the server goes dead, so the idle time is seen to run
    // again once the listener reads again.
    server_.websocket("/agente/", {WsScript{0, {WsAction::flood(kCount, "p"), WsAction::silence()}}, WsScript{}});
    app_->hold_deliveries(true);
    agent::WsListener::Options options;
    options.idle_timeout = 1s;
    auto listener = start(options);
    (void)testsupport::wait_until("the page to hold its bound of events", 10s,
                                  [&] { return app_->held() >= agent::kMaxWsEventsInFlight; });
    ASSERT_EQ(app_->held(), agent::kMaxWsEventsInFlight);
    EXPECT_FALSE(server_.wait_ws([](const auto& c) { return c.size() > 1 || c[0].ended; }, 2500ms))
        << "the connection was dropped while the page was busy";

    app_->hold_deliveries(false);
    ASSERT_TRUE(app_->wait([&](const auto& events) {
        std::size_t seen = 0;
        for (const auto& e : events) seen += e.first == "agent:ws-event";
        return seen == kCount;
    }));
    EXPECT_EQ(server_.ws_connections().at(0).flooded, kCount);
    ASSERT_TRUE(wait_for_state("connected", 2));
    EXPECT_EQ(states(), (std::vector<std::string>{"connecting", "connected", "disconnected", "connecting", "connected"}));
    listener->stop();
}

TEST_F(WsListenerTest, AServerCertificateNamingItsHostOnlyInTheCnIsRefused) {
    testsupport::TestCa ca;
    const auto named = ca.issue("named", "IP:127.0.0.1");
    const auto cn_only = ca.issue_cn_only("cn-only", "127.0.0.1");
    LoopbackHttpServer good({.cert_file = named.cert_file, .key_file = named.key_file});
    LoopbackHttpServer bad({.cert_file = cn_only.cert_file, .key_file = cn_only.key_file});
    for (auto* server : {&good, &bad}) server->websocket("/agente/", {WsScript{}});
    agent::WsListener::Options options;
    options.extra_ca_file = ca.ca_file();

    auto refused = start_at(bad.base_url(), options);
    ASSERT_TRUE(wait_for_state("disconnected"));
    refused->stop();
    refused->join();
    EXPECT_TRUE(bad.ws_connections().empty());
    EXPECT_EQ(count_states("connected"), 0);
    EXPECT_NE(ws_log().find("WARN agent ws: falha de conexão: "), std::string::npos) << ws_log();

    app_->clear();
    auto accepted = start_at(good.base_url(), options);
    ASSERT_TRUE(wait_for_state("connected"));
    accepted->stop();
}

}  // namespace
