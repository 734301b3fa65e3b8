// The engine against a registrar that misbehaves or goes away: a lifetime
// shorter than asked for, a restart on the same port over TCP and over UDP,
// a TCP connection closed before the REGISTER's answer, an unreachable port,
// refused credentials; each failure in the log with its code. And a TCP
// account's call to a full SIP URI over TCP.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_process.h"
#include "support/kamailio.h"
#include "support/sipp.h"
#include "support/sipp_scenarios.h"
#include "support/script_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::Kamailio;
using testsupport::Sipp;
using Clock = std::chrono::steady_clock;

std::unique_ptr<HeadlessProcess> start_host(const testsupport::TempDir& home) {
    return std::make_unique<HeadlessProcess>(
        HeadlessProcess::Options{home.path(), {"--sip-bind", "127.0.0.1", "--audio", "null"}, {}});
}

json account(const std::string& transport, std::uint16_t port, const std::string& password = "alicepw") {
    return {{"id", "a"},        {"displayName", "Alice"}, {"sipUser", "alice"},     {"sipDomain", "127.0.0.1"},
            {"sipPassword", password}, {"transport", transport}, {"port", port}};
}

// The next registration state the host reports, or nothing in `timeout`.
std::optional<std::string> next_state(HeadlessProcess& host, std::chrono::milliseconds timeout,
                                      json* payload = nullptr) {
    auto line = host.wait_event("sip:registration_state", timeout);
    if (!line) return std::nullopt;
    if (payload) *payload = (*line)["payload"];
    return (*line)["payload"]["state"].get<std::string>();
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// The stack's own log lines (target pjsip) that hold `needle`.
std::vector<std::string> stack_log(HeadlessProcess& host, const std::string& needle) {
    std::vector<std::string> out;
    const json logs = host.request("get_logs");
    for (const auto& e : logs["ok"])
        if (e["target"] == "pjsip" && e["message"].get<std::string>().find(needle) != std::string::npos)
            out.push_back(e["level"].get<std::string>() + " " + e["message"].get<std::string>());
    return out;
}

// A call from sipp through the registrar to alice, answered by the host.
int call_alice_through(const Kamailio& registrar) {
    const std::string steps =
        testsupport::send(testsupport::kUacInvite, true) +
        "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
        "<recv response=\"200\" rrs=\"true\"/>\n" +
        testsupport::send(testsupport::uac_in_dialog("ACK", 1)) + "<pause milliseconds=\"200\"/>\n" +
        testsupport::send(testsupport::uac_in_dialog("BYE", 2), true) + "<recv response=\"200\"/>\n";
    Sipp sipp(testsupport::scenario(steps), Sipp::Transport::Udp, fmt::format("127.0.0.1:{}", registrar.udp_port()),
              {"-s", "alice"});
    const int status = sipp.wait();
    if (status != 0) {
        const std::string log = registrar.log_text();
        ADD_FAILURE() << sipp.messages() << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    }
    return status;
}

TEST(RegistrarLifetime, ABindingCappedAt10sIsRefreshedInTimeAndStaysReachable) {
    constexpr auto kGranted = 10s;
    Kamailio registrar(Kamailio::Options{.max_expires = 10, .routes_calls = true});
    testsupport::TempDir home;
    auto host = start_host(home);
    ASSERT_EQ(host->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    ASSERT_EQ(host->request("sip_register", {{"account", account("UDP", registrar.udp_port())}})["ok"], nullptr);
    ASSERT_EQ(next_state(*host, 15s), "registered");
    const auto registered = Clock::now();
    const std::string sent = "REGOK alice proto=udp expires=300";

    // We ask for 300 s; the registrar grants 10 in our Contact only. Each
    // refresh comes within the lifetime the one before it was granted.
    for (std::size_t refreshes = 1; refreshes <= 2; ++refreshes) {
        ASSERT_TRUE(registrar.wait_log_count(sent, refreshes + 1, kGranted))
            << "refresh " << refreshes << " not within the " << kGranted.count() << " s granted";
    }
    // Past the first binding's end (the second refresh mostly is already),
    // only the refreshes keep alice reachable.
    std::this_thread::sleep_until(registered + kGranted + 1s);
    EXPECT_EQ(call_alice_through(registrar), 0);
    EXPECT_EQ(count_of(registrar.log_text(), "NOTREG"), 0u);
    EXPECT_EQ(host->finish(), 0);
}

TEST(RegistrarRestart, OverTcpTheAccountRegistersAgainSoonAfterTheRegistrarIsBack) {
    Kamailio registrar(Kamailio::Options{.routes_calls = true});
    testsupport::TempDir home;
    auto host = start_host(home);
    ASSERT_EQ(host->request("sip_register", {{"account", account("TCP", registrar.udp_port())}})["ok"], nullptr);
    ASSERT_EQ(next_state(*host, 15s), "registered");

    registrar.kill_hard();
    // The connection's reset sends a REGISTER at once, which is refused at
    // once (the listener dies first): well before the 32 s a lost REGISTER
    // would take, with room for a busy machine.
    ASSERT_EQ(next_state(*host, 15s), "failed") << testing::PrintToString(stack_log(*host, ""));
    registrar.restart();
    const auto up = Clock::now();
    ASSERT_EQ(next_state(*host, 10s), "registered");
    EXPECT_LE(Clock::now() - up, 6s);  // the first retry comes 5 s after the failure
    EXPECT_EQ(count_of(registrar.log_text(), "REGOK alice proto=tcp"), 2u);
    EXPECT_FALSE(stack_log(*host, "connection to the registrar lost").empty());
    EXPECT_EQ(host->finish(), 0);
}

TEST(RegistrarRestart, OverUdpAKeepAliveThatIsRefusedRegistersAgain) {
    Kamailio registrar(Kamailio::Options{.routes_calls = true});
    testsupport::TempDir home;
    auto host = start_host(home);
    ASSERT_EQ(host->request("set_setting", {{"key", "net.keepalive"}, {"value", "1"}})["ok"], nullptr);
    ASSERT_EQ(host->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    ASSERT_EQ(host->request("sip_register", {{"account", account("UDP", registrar.udp_port())}})["ok"], nullptr);
    ASSERT_EQ(next_state(*host, 15s), "registered");

    registrar.kill_hard();
    const auto killed = Clock::now();
    // The next keep-alive draws a port unreachable: a REGISTER goes at once,
    // draws one too, and the account fails without waiting 32 s.
    ASSERT_EQ(next_state(*host, 6s), "failed");
    EXPECT_LE(Clock::now() - killed, 4s);
    registrar.restart();
    const auto up = Clock::now();
    ASSERT_EQ(next_state(*host, 10s), "registered");
    EXPECT_LE(Clock::now() - up, 2s + 5s);  // the first retry, 5 s after the failure, and room for a busy machine
    // Reachable again through the restarted registrar.
    EXPECT_EQ(call_alice_through(registrar), 0);
    EXPECT_EQ(host->finish(), 0);
}

// A TCP registrar on 127.0.0.1 that ends the connection of each of its
// first `closes` REGISTERs without a word (FIN, or RST when `reset`), as a
// registrar going down or restarting does, and answers the others 200.
class ClosingRegistrar {
public:
    ClosingRegistrar(int closes, bool reset) : closes_(closes), reset_(reset) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosingRegistrar() {
        stop_ = true;
        thread_.join();
        for (const auto& c : connections_) ::close(c.fd);
        ::close(fd_);
    }
    ClosingRegistrar(const ClosingRegistrar&) = delete;
    ClosingRegistrar& operator=(const ClosingRegistrar&) = delete;

    std::uint16_t port() const { return port_; }
    // When each REGISTER arrived.
    std::vector<Clock::time_point> arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    struct Connection {
        int fd = -1;
        std::string pending;
    };

    void serve() {
        while (!stop_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (const auto& c : connections_) fds.push_back({c.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents) connections_.push_back({::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC), {}});
            std::vector<Connection> open;
            for (std::size_t i = 1; i < fds.size(); ++i) {
                Connection c = connections_[i - 1];
                if (fds[i].revents && !take(c)) {
                    ::close(c.fd);
                    continue;
                }
                open.push_back(std::move(c));
            }
            for (std::size_t i = fds.size() - 1; i < connections_.size(); ++i) open.push_back(connections_[i]);
            connections_ = std::move(open);
        }
    }

    // False once the connection is to go.
    bool take(Connection& c) {
        char buf[4096];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        c.pending.append(buf, static_cast<std::size_t>(n));
        while (c.pending.rfind("\r\n", 0) == 0) c.pending.erase(0, 2);  // keep-alives
        const auto end = c.pending.find("\r\n\r\n");
        if (end == std::string::npos) return true;
        const std::string request = c.pending.substr(0, end + 2);
        c.pending.erase(0, end + 4);
        // Only REGISTERs count; the account's other requests (its voicemail
        // subscription) go unanswered.
        if (request.rfind("REGISTER ", 0) != 0) return true;
        int seen = 0;
        {
            std::lock_guard lock(mutex_);
            arrivals_.push_back(Clock::now());
            seen = static_cast<int>(arrivals_.size());
        }
        if (seen <= closes_) {
            if (reset_) {
                const linger abort{1, 0};
                ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            return false;
        }
        using testsupport::ScriptPeer;
        const std::string response = fmt::format(
            "SIP/2.0 200 OK\r\nVia: {}\r\nFrom: {}\r\nTo: {};tag=reg\r\nCall-ID: {}\r\nCSeq: {}\r\n"
            "Contact: {}\r\nContent-Length: 0\r\n\r\n",
            ScriptPeer::header(request, "Via"), ScriptPeer::header(request, "From"), ScriptPeer::header(request, "To"),
            ScriptPeer::header(request, "Call-ID"), ScriptPeer::header(request, "CSeq"),
            ScriptPeer::header(request, "Contact"));
        return ::send(c.fd, response.data(), response.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(response.size());
    }

    const int closes_;
    const bool reset_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<Connection> connections_;  // the serving thread's
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> arrivals_;
    std::thread thread_;
};

// A registrar that ends the connection before answering leaves no answer to
// wait for: the try fails at once, and the next follows the back-off (the
// first retry 5 s after a failure), not the REGISTER's 32 s time-out.
class RegisterConnectionClosed : public ::testing::TestWithParam<bool> {};

TEST_P(RegisterConnectionClosed, BeforeTheAnswerTheTryFailsAtOnceAndTheNextFollowsTheBackOff) {
    ClosingRegistrar registrar(1, GetParam());
    testsupport::TempDir home;
    auto host = start_host(home);
    ASSERT_EQ(host->request("sip_register", {{"account", account("TCP", registrar.port())}})["ok"], nullptr);
    ASSERT_EQ(next_state(*host, 10s), "failed") << testing::PrintToString(stack_log(*host, ""));
    const auto failed = Clock::now();
    ASSERT_EQ(registrar.arrivals().size(), 1u);
    EXPECT_LE(failed - registrar.arrivals()[0], 3s);
    EXPECT_FALSE(stack_log(*host, "(connection closed before the answer").empty())
        << testing::PrintToString(stack_log(*host, ""));

    ASSERT_EQ(next_state(*host, 15s), "registered") << testing::PrintToString(stack_log(*host, ""));
    const auto arrivals = registrar.arrivals();
    ASSERT_EQ(arrivals.size(), 2u);
    const auto gap = arrivals[1] - arrivals[0];
    EXPECT_GE(gap, 4s);
    EXPECT_LE(gap, 12s);
    EXPECT_EQ(host->finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(FinAndReset, RegisterConnectionClosed, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Reset" : "Fin"; });

TEST(RegistrationFailures, EachIsLoggedWithItsCodeAndAnUnreachablePortFailsAtOnce) {
    Kamailio registrar;
    const std::uint16_t closed = testsupport::free_port();
    struct Case {
        json account;
        std::chrono::seconds within;
        std::string logged;
        // What the page is told of the failure.
        json cause;
        json status_code;
    };
    const std::vector<Case> cases = {
        {account("UDP", registrar.udp_port(), "not-it"), 15s,
         fmt::format("127.0.0.1:{} failed: 403 Forbidden", registrar.udp_port()), "credentials", 403},
        {account("UDP", closed), 10s,
         fmt::format("127.0.0.1:{} failed: 503 Service Unavailable (registrar unreachable: Connection refused)", closed),
         "unreachable", nullptr},
        {account("TCP", closed), 10s,
         fmt::format("127.0.0.1:{};transport=tcp failed: 503 Service Unavailable (Connection refused)", closed),
         "unreachable", nullptr},
    };
    for (const auto& c : cases) {
        testsupport::TempDir home;
        auto host = start_host(home);
        const auto sent = Clock::now();
        ASSERT_EQ(host->request("sip_register", {{"account", c.account}})["ok"], nullptr);
        json payload;
        EXPECT_EQ(next_state(*host, c.within, &payload), "failed") << c.logged;
        EXPECT_EQ(payload.value("cause", json()), c.cause) << c.logged;
        EXPECT_EQ(payload.value("statusCode", json()), c.status_code) << c.logged;
        EXPECT_LE(Clock::now() - sent, c.within) << c.logged;
        const auto lines = stack_log(*host, "registration of sip:alice@127.0.0.1");
        ASSERT_FALSE(lines.empty()) << c.logged << host->stderr_text();
        EXPECT_EQ(lines.front(), "WARN registration of sip:alice@" + c.logged);
        EXPECT_EQ(host->finish(), 0);
    }
}

// The host's own SIP port, from the REGISTER it sent.
std::uint16_t host_sip_port(HeadlessProcess& host) {
    const json trace = host.request("sip_get_trace_buffer")["ok"];
    for (const auto& e : trace)
        if (e["direction"] == "tx" && e.value("method", "") == "REGISTER" && e.contains("srcPort"))
            return e["srcPort"].get<std::uint16_t>();
    return 0;
}

// A PBX delivers calls to numbers that are no account's user (DIDs, groups):
// the call rings without an account, is not auto-answered, and is missed.
TEST(IncomingCalls, ACallToANumberThatIsNoAccountsUserRingsAndIsMissedWithoutAnAccount) {
    Kamailio registrar(Kamailio::Options{.routes_calls = true});
    testsupport::TempDir home;
    auto host = start_host(home);
    ASSERT_EQ(host->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    ASSERT_EQ(host->request("sip_register", {{"account", account("UDP", registrar.udp_port())}})["ok"], nullptr);
    ASSERT_EQ(next_state(*host, 15s), "registered");
    const std::uint16_t port = host_sip_port(*host);
    ASSERT_NE(port, 0);

    Sipp sipp(testsupport::uac_cancels(1500), Sipp::Transport::Udp, fmt::format("127.0.0.1:{}", port), {"-s", "9999"});
    const auto incoming = host->wait_event("sip:incoming_call", 10s);
    ASSERT_TRUE(incoming) << sipp.messages();
    EXPECT_EQ((*incoming)["payload"]["remoteNumber"], "2001");
    ASSERT_TRUE((*incoming)["payload"].contains("accountId"));
    EXPECT_EQ((*incoming)["payload"]["accountId"], nullptr);
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();  // it rang, nobody answered, the caller gave up

    const auto ended = host->wait_line(
        [](const json& l) { return l.value("event", "") == "sip:call_state_changed" && l["payload"]["state"] == "ended"; },
        10s);
    ASSERT_TRUE(ended);
    const json rows = host->request("get_call_history", {{"limit", 10}, {"offset", 0}})["ok"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["direction"], "missed");
    EXPECT_EQ(rows[0]["accountId"], nullptr);
    EXPECT_EQ(rows[0]["id"], (*incoming)["payload"]["callId"]);
    EXPECT_TRUE(host->wait_line(
        [](const json& l) { return l.contains("notification") && l["notification"]["title"] == "Chamada perdida"; }, 5s));
    EXPECT_EQ(host->finish(), 0);
}

// The digest goes to the registrar, which is the account's domain: the
// REGISTER and a call through it are still authenticated, over UDP and TCP.
class CredentialsOver : public ::testing::TestWithParam<const char*> {};

TEST_P(CredentialsOver, TheRegistrarsChallengesToRegisterAndToCallsAreAnswered) {
    Kamailio registrar(Kamailio::Options{.routes_calls = true, .challenges_calls = true});
    testsupport::TempDir home;
    auto host = start_host(home);
    ASSERT_EQ(host->request("sip_register", {{"account", account(GetParam(), registrar.udp_port())}})["ok"], nullptr);
    ASSERT_EQ(next_state(*host, 15s), "registered");
    const auto made = host->request(
        "sip_make_call",
        {{"accountId", "a"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", registrar.udp_port())}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    // Past the challenge, kamailio looks bob up, and finds him not registered.
    EXPECT_TRUE(registrar.wait_log("CALLAUTHOK alice")) << registrar.log_text();
    EXPECT_TRUE(registrar.wait_log("NOTREG bob")) << registrar.log_text();
    EXPECT_EQ(host->finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, CredentialsOver, ::testing::Values("UDP", "TCP"),
                         [](const auto& info) { return std::string(info.param) == "UDP" ? "Udp" : "Tcp"; });

// sipp over TCP refuses the call: it only has to arrive there.
std::string uas_refuses_over_tcp() {
    return testsupport::scenario(R"(<recv request="INVITE"/>
<send><![CDATA[
SIP/2.0 486 Busy Here
[last_Via:]
[last_From:]
[last_To:];tag=[pid]b
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
<recv request="ACK"/>
)");
}

TEST(AccountTransport, ATcpAccountCallsAFullUriOverTcp) {
    Kamailio registrar;
    testsupport::TempDir home;
    auto host = start_host(home);
    ASSERT_EQ(host->request("sip_register", {{"account", account("TCP", registrar.udp_port())}})["ok"], nullptr);
    ASSERT_EQ(next_state(*host, 15s), "registered");
    Sipp callee(uas_refuses_over_tcp(), Sipp::Transport::Tcp);
    const auto made = host->request(
        "sip_make_call", {{"accountId", "a"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", callee.port())}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    EXPECT_EQ(callee.wait(), 0) << callee.messages();
    EXPECT_NE(callee.messages().find("INVITE sip:bob@127.0.0.1:" + std::to_string(callee.port()) + ";transport=tcp"),
              std::string::npos);
    EXPECT_EQ(host->finish(), 0);
}

}  // namespace
