// The TCP connections peers open to the stack, held to its limits: over the
// count from one address or from all strangers, or into the descriptors kept
// in reserve, a connection is closed as soon as it is accepted; a silent one
// is closed after its short first wait, a stranger's idle one after its
// longer one; the account's PBX (its registrar's address, any port) is never
// refused nor closed. Small figures, so that each rule shows in a moment.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sip/stack/stack.h"
#include "support/kamailio.h"
#include "support/stack_results.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// A TCP connection from `source` (a 127.0.0.x address) to the stack.
class Client {
public:
    Client(const std::string& source, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << source;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << source;
        socklen_t len = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
        port_ = ntohs(local.sin_port);
        source_ = source;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send_options(std::uint16_t to, int n) {
        const std::string m = fmt::format(
            "OPTIONS sip:alice@127.0.0.1:{0} SIP/2.0\r\nVia: SIP/2.0/TCP {1}:{2};branch=z9hG4bKlim{3}\r\n"
            "From: <sip:peer@{1}>;tag=t{3}\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: lim{3}-{2}@{1}\r\n"
            "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
            to, source_, port_, n);
        (void)::send(fd_, m.data(), m.size(), MSG_NOSIGNAL);
    }

    // What the stack did within `timeout`: the status line it answered,
    // "closed" when it ended the connection first, nothing when neither.
    std::optional<std::string> outcome(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return "closed";
            received_.append(buf, static_cast<std::size_t>(n));
            if (received_.find("\r\n") != std::string::npos) return received_.substr(0, received_.find("\r\n"));
        }
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string source_;
    std::string received_;
};

class ConnectionLimitsTest : public ::testing::Test {
protected:
    void start(sipstack::ConnectionLimits limits, bool with_tls = false) {
        for (int attempt = 1;; ++attempt) {
            sipstack::LibreStackOptions options{"127.0.0.1", "", "null"};
            options.connection_limits = limits;
            stack_ = sipstack::make_libre_stack(options);
            ASSERT_EQ(stack_->create(), sipstack::kSuccess);
            sipstack::UaConfig ua;
            ua.user_agent = "Orlentic-test";
            sipstack::LoggingConfig log;
            log.level = 3;
            log.cb = [this](int, const char* text, int len) {
                std::lock_guard lock(mutex_);
                log_.emplace_back(text, static_cast<std::size_t>(len));
            };
            ASSERT_EQ(stack_->init(ua, log, {}), sipstack::kSuccess);
            port_ = testsupport::free_port();
            tls_port_ = with_tls ? testsupport::free_port() : 0;
            if (stack_->add_transport(sipstack::TransportType::Tcp, {port_}) &&
                (!with_tls || stack_->add_transport(sipstack::TransportType::Tls, {tls_port_})))
                break;
            stack_->destroy();
            ASSERT_LT(attempt, 5);
        }
        ASSERT_EQ(stack_->start(), sipstack::kSuccess);
        // The PBX is 127.0.0.1: its registrar's address is known at once.
        sipstack::AccountConfig acc;
        acc.id = "<sip:alice@127.0.0.1>";
        acc.registrar = fmt::format("sip:127.0.0.1:{};transport=tcp", testsupport::free_port());
        acc.register_on_add = false;
        int id = -1;
        ASSERT_TRUE(got(stack_->add_account(acc, true), &id));
    }
    void TearDown() override {
        if (stack_) stack_->destroy();
    }

    std::unique_ptr<Client> connect(const std::string& source) { return std::make_unique<Client>(source, port_); }

    std::size_t log_lines_with(const std::string& needle) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& l : log_) n += l.find(needle) != std::string::npos;
        return n;
    }
    std::string log_text() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& l : log_) out += l + "\n";
        return out;
    }

    std::unique_ptr<sipstack::Stack> stack_;
    std::uint16_t port_ = 0;
    std::uint16_t tls_port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> log_;
};

TEST_F(ConnectionLimitsTest, ConnectionsOverTheCountsAreClosedAtOnceAndThePbxsAreNot) {
    start({.per_address = 3, .total = 5, .first_message = 30s, .idle = 30s, .reserve = 16});
    // In order: three from .2 stay, its fourth goes; two from .3 fill the
    // strangers' five, its third goes; the PBX's are over both counts.
    const struct {
        const char* source;
        bool stays;
    } cases[] = {{"127.0.0.2", true},  {"127.0.0.2", true},  {"127.0.0.2", true}, {"127.0.0.2", false},
                 {"127.0.0.3", true},  {"127.0.0.3", true},  {"127.0.0.3", false}, {"127.0.0.1", true},
                 {"127.0.0.1", true},  {"127.0.0.1", true},  {"127.0.0.1", true}, {"127.0.0.1", true},
                 {"127.0.0.1", true}};
    std::vector<std::unique_ptr<Client>> clients;
    int n = 0;
    for (const auto& c : cases) {
        clients.push_back(connect(c.source));
        clients.back()->send_options(port_, ++n);
        const auto outcome = clients.back()->outcome(5s);
        EXPECT_EQ(outcome, c.stays ? "SIP/2.0 200 OK" : "closed") << c.source << " #" << n << "\n" << log_text();
    }
    EXPECT_EQ(log_lines_with("SIP: connection from 127.0.0.2 refused: 3 connections from that address are open"), 1u)
        << log_text();
    // One line tells of the refusals that follow soon after.
    EXPECT_EQ(log_lines_with("refused"), 1u) << log_text();

    // A connection that ends makes room for another.
    clients.erase(clients.begin());
    ASSERT_TRUE(testsupport::wait_until("room from 127.0.0.2", 5s, [&] {
        auto again = connect("127.0.0.2");
        again->send_options(port_, ++n);
        if (again->outcome(5s) != "SIP/2.0 200 OK") return false;
        clients.push_back(std::move(again));
        return true;
    }, 100ms));
}

TEST_F(ConnectionLimitsTest, TheDescriptorsKeptInReserveAreNoStrangersButThePbxStillGetsOne) {
    // A reserve as large as the table: no stranger gets a connection.
    start({.per_address = 3, .total = 5, .first_message = 30s, .idle = 30s, .reserve = 1u << 24});
    auto stranger = connect("127.0.0.2");
    stranger->send_options(port_, 1);
    EXPECT_EQ(stranger->outcome(5s), "closed");
    auto pbx = connect("127.0.0.1");
    pbx->send_options(port_, 2);
    EXPECT_EQ(pbx->outcome(5s), "SIP/2.0 200 OK");
    EXPECT_EQ(log_lines_with("SIP: connection from 127.0.0.2 refused: the descriptors left are kept for calls and "
                             "the registration"),
              1u)
        << log_text();
}

// The TLS listener's connections are accepted the same way, before any
// handshake, and counted with the TCP ones.
TEST_F(ConnectionLimitsTest, TlsConnectionsAreCountedWithTheTcpOnes) {
    start({.per_address = 2, .total = 5, .first_message = 30s, .idle = 30s, .reserve = 16}, true);
    auto tcp = connect("127.0.0.2");
    tcp->send_options(port_, 1);
    ASSERT_EQ(tcp->outcome(5s), "SIP/2.0 200 OK");
    Client tls("127.0.0.2", tls_port_);
    EXPECT_EQ(tls.outcome(300ms), std::nullopt);  // waits for its handshake
    Client over("127.0.0.2", tls_port_);
    EXPECT_EQ(over.outcome(5s), "closed");
    EXPECT_EQ(log_lines_with("SIP: connection from 127.0.0.2 refused: 2 connections from that address are open"), 1u)
        << log_text();
}

TEST_F(ConnectionLimitsTest, ASilentConnectionAndAStrangersIdleOneAreClosedInTimeAndThePbxsStay) {
    start({.per_address = 3, .total = 5, .first_message = 300ms, .idle = 1500ms, .reserve = 16});
    const auto opened = std::chrono::steady_clock::now();
    auto silent = connect("127.0.0.2");
    auto talker = connect("127.0.0.3");
    talker->send_options(port_, 1);
    ASSERT_EQ(talker->outcome(5s), "SIP/2.0 200 OK");
    auto pbx = connect("127.0.0.1");

    // The silent one goes after its first wait; the one that spoke lasts
    // past that, to its idle time.
    EXPECT_EQ(silent->outcome(5s), "closed");
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 250ms);
    EXPECT_EQ(talker->outcome(5s), "closed");
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 1400ms);
    EXPECT_EQ(log_lines_with("closed: no message in its first 300 ms"), 1u) << log_text();
    EXPECT_EQ(log_lines_with("closed: no message for 1500 ms"), 1u) << log_text();

    // The PBX's connection, silent all along, is still there to be used.
    EXPECT_EQ(pbx->outcome(500ms), std::nullopt);
    pbx->send_options(port_, 2);
    EXPECT_EQ(pbx->outcome(5s), "SIP/2.0 200 OK");
}

}  // namespace
