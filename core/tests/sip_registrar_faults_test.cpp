// The engine against a registrar that misbehaves or goes away: a lifetime
// shorter than asked for, a restart on the same port over TCP and over UDP,
// an unreachable port, refused credentials; each failure in the log with
// its code. And a TCP account's call to a full SIP URI over TCP.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_process.h"
#include "support/kamailio.h"
#include "support/sipp.h"
#include "support/sipp_scenarios.h"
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
