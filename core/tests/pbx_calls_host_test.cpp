// Incoming calls and the account's PBX, through the headless host: a call
// the PBX routes by a DID is its account's and auto-answered, a stranger's
// to a number no account has is neither, nor is one to the account's own
// user; strangers' calls leave room for the user's and the PBX's; a sweep
// from hundreds of addresses leaves a few rows and window raises; and the
// PBX-only setting takes effect on the running engine when written.

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/bound_udp.h"
#include "support/headless_process.h"
#include "support/kamailio.h"
#include "support/script_peer.h"
#include "support/sipp.h"
#include "support/sipp_scenarios.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::ScriptPeer;
using testsupport::Sipp;
using testsupport::acks_final_responses;
using testsupport::invite_to_us;
using testsupport::loopback;

// A registrar that asks for a digest once, then takes every REGISTER (the
// un-REGISTER at exit too); it ACKs the answers to the calls it places and
// takes whatever else comes (the BYE at exit).
void registrar(ScriptPeer& peer, const std::string& m, const sockaddr_in& from) {
    acks_final_responses(peer, m, from);
    if (m.rfind("SIP/2.0", 0) == 0 || m.rfind("ACK ", 0) == 0) return;
    if (m.rfind("REGISTER ", 0) != 0) {
        peer.reply(m, "200 OK", from);
        return;
    }
    if (ScriptPeer::header(m, "Authorization").empty()) {
        peer.reply(m, "401 Unauthorized", from, "WWW-Authenticate: Digest realm=\"pbx\", nonce=\"n1\", algorithm=MD5\r\n");
        return;
    }
    peer.reply(m, "200 OK", from, fmt::format("Contact: {};expires=300\r\n", ScriptPeer::header(m, "Contact")));
}

class PbxCallsHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<HeadlessProcess>(
            HeadlessProcess::Options{tmp_.path(), {"--sip-bind", "127.0.0.1", "--audio", "null:tone=440"}, {}});
        ASSERT_EQ(host_->request("sip_initialize")["ok"], nullptr);
        const json account = {{"id", "a1"},          {"displayName", "Alice"}, {"sipUser", "alice"},
                              {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"},  {"port", pbx_.port()}};
        ASSERT_EQ(host_->request("sip_register", {{"account", account}})["ok"], nullptr);
        const auto registered = host_->wait_line(
            [](const json& l) {
                return l.value("event", "") == "sip:registration_state" && l["payload"]["state"] == "registered";
            },
            15s);
        ASSERT_TRUE(registered) << host_->stderr_text();
        const std::string via = ScriptPeer::header(pbx_.received().front(), "Via");
        sip_port_ = static_cast<std::uint16_t>(std::stoi(via.substr(via.find("127.0.0.1:") + 10)));
    }
    void TearDown() override {
        if (host_) EXPECT_EQ(host_->finish(), 0);
    }

    // The next incoming call's payload.
    std::optional<json> next_incoming() {
        auto e = host_->wait_event("sip:incoming_call", 10s);
        if (!e) return std::nullopt;
        return (*e)["payload"];
    }

    static bool has_account(const json& payload) {
        return payload.contains("accountId") && !payload["accountId"].is_null();
    }

    testsupport::TempDir tmp_;
    ScriptPeer pbx_{registrar};
    std::unique_ptr<HeadlessProcess> host_;
    std::uint16_t sip_port_ = 0;
};

TEST_F(PbxCallsHostTest, ADidCallFromThePbxIsAutoAnsweredOnItsAccountAndAStrangersIsNot) {
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    pbx_.send(invite_to_us(sip_port_, pbx_.port(), "551133334444", 1), loopback(sip_port_));
    const auto from_pbx = next_incoming();
    ASSERT_TRUE(from_pbx) << host_->stderr_text();
    EXPECT_EQ((*from_pbx)["accountId"], "a1");
    EXPECT_TRUE(pbx_.wait_for("SIP/2.0 200", 1)) << host_->stderr_text();

    ScriptPeer stranger(acks_final_responses);
    stranger.send(invite_to_us(sip_port_, stranger.port(), "551133334444", 2), loopback(sip_port_));
    const auto direct = next_incoming();
    ASSERT_TRUE(direct) << host_->stderr_text();
    EXPECT_FALSE(has_account(*direct)) << direct->dump();
    ASSERT_TRUE(stranger.wait_for("SIP/2.0 180", 1));
    EXPECT_FALSE(stranger.wait_for("SIP/2.0 200", 1, 1500ms)) << "the microphone stays closed to a stranger";
}

// Written while the engine runs, the setting decides the very next call.
TEST_F(PbxCallsHostTest, ThePbxOnlySettingTakesEffectWhenWritten) {
    ScriptPeer stranger(acks_final_responses);
    ASSERT_TRUE(host_->request("set_setting", {{"key", "net.pbxCallsOnly"}, {"value", "true"}}).contains("ok"));
    stranger.send(invite_to_us(sip_port_, stranger.port(), "alice", 1), loopback(sip_port_));
    EXPECT_TRUE(stranger.wait_for("SIP/2.0 403", 1)) << host_->stderr_text();
    EXPECT_FALSE(host_->wait_event("sip:incoming_call", 300ms));

    ASSERT_TRUE(host_->request("set_setting", {{"key", "net.pbxCallsOnly"}, {"value", "false"}}).contains("ok"));
    stranger.send(invite_to_us(sip_port_, stranger.port(), "alice", 2), loopback(sip_port_));
    const auto rings = next_incoming();
    ASSERT_TRUE(rings) << host_->stderr_text();
    EXPECT_EQ((*rings)["accountId"], "a1") << "a direct call to the account's user is the account's";
}

// invite_to_us() as a peer at `ip` sends it.
std::string invite_from(const std::string& ip, std::uint16_t our_port, std::uint16_t peer_port, const std::string& user,
                        int n) {
    std::string m = invite_to_us(our_port, peer_port, user, n);
    const std::string was = fmt::format("127.0.0.1:{}", peer_port);
    for (std::size_t at = m.find(was); at != std::string::npos; at = m.find(was, at + 1)) m.replace(at, 9, ip);
    return m;
}

// The CANCEL of an INVITE we wrote.
std::string cancel_of(const std::string& invite) {
    const std::string uri = invite.substr(7, invite.find(" SIP/2.0") - 7);
    return fmt::format("CANCEL {} SIP/2.0\r\nVia: {}\r\nFrom: {}\r\nTo: {}\r\nCall-ID: {}\r\nCSeq: 1 CANCEL\r\n"
                       "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                       uri, ScriptPeer::header(invite, "Via"), ScriptPeer::header(invite, "From"),
                       ScriptPeer::header(invite, "To"), ScriptPeer::header(invite, "Call-ID"));
}

// The call-centre set-up: auto-answer on, and eight INVITEs from a stranger
// to the account's own user. They ring for the user instead (a few; the
// rest are busy), the microphone opens to none of them, and the user can
// still place a call and take the PBX's.
TEST_F(PbxCallsHostTest, AStrangersInvitesToTheAccountsUserRingAndLeaveRoomForTheUserAndThePbx) {
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    testsupport::BoundUdp stranger("127.0.0.1", 0);
    for (int n = 0; n < 8; ++n) stranger.send(invite_to_us(sip_port_, stranger.port(), "alice", 100 + n), sip_port_);
    stranger.drain(2s);
    EXPECT_EQ(stranger.responses("180"), 3) << host_->stderr_text();
    EXPECT_EQ(stranger.responses("486"), 5);
    EXPECT_EQ(stranger.responses("200"), 0) << "no stranger is answered";

    const auto made =
        host_->request("sip_make_call", {{"accountId", "a1"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", pbx_.port())}});
    EXPECT_TRUE(made.contains("ok")) << made.dump();
    EXPECT_TRUE(pbx_.wait_for("INVITE ", 1)) << "the user's own call is placed\n" << host_->stderr_text();
    pbx_.send(invite_to_us(sip_port_, pbx_.port(), "alice", 1), loopback(sip_port_));
    EXPECT_TRUE(pbx_.wait_for("SIP/2.0 180", 1)) << "the PBX's caller rings\n" << host_->stderr_text();
}

// INVITE+CANCEL from 400 addresses, one call each: past a few addresses
// their missed calls are one row and one notification, and the window is
// raised for a few of them only.
TEST_F(PbxCallsHostTest, ASweepFromManyAddressesLeavesAFewRowsAndWindowRaises) {
    constexpr int kSources = 400;
    int rang = 0;
    for (int n = 0; n < kSources; ++n) {
        const std::string ip = fmt::format("127.0.{}.{}", 1 + n / 250, 1 + n % 250);
        testsupport::BoundUdp source(ip, 0);
        const std::string invite = invite_from(ip, sip_port_, source.port(), "alice", n);
        source.send(invite, sip_port_);
        for (int i = 0; i < 250 && source.responses("180") == 0; ++i) source.drain(20ms);
        rang += source.responses("180");
        source.send(cancel_of(invite), sip_port_);
        for (int i = 0; i < 250 && source.responses("487") == 0; ++i) source.drain(20ms);
        ASSERT_EQ(source.responses("487"), 1) << n << "\n" << host_->stderr_text();
    }
    EXPECT_EQ(rang, kSources) << "each call rang before it was cancelled";
    std::this_thread::sleep_for(500ms);  // the last call's row is written
    int raises = 0;
    while (auto note = host_->wait_line([](const json& l) { return l.contains("notification"); }, 300ms))
        raises += (*note)["notification"]["title"] == "Chamada recebida";
    const json rows = host_->request("get_call_history", {{"limit", 1000}, {"offset", 0}})["ok"];
    EXPECT_LE(rows.size(), 6u) << rows.dump();
    EXPECT_GE(rows.size(), 1u);
    EXPECT_LE(raises, 6);
    EXPECT_GE(raises, 1);
}

// The status line of the first response to `request`, sent over a TCP
// connection from `ip` to the phone; empty when none came.
std::string first_response_over_tcp(const std::string& ip, std::uint16_t port, std::string request) {
    request.replace(request.find("SIP/2.0/UDP 127.0.0.1"), 21, "SIP/2.0/TCP " + ip);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &from.sin_addr);
    sockaddr_in to = loopback(port);
    std::string got;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        ssize_t n = 0;
        if (::poll(&p, 1, 3000) > 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.assign(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got.substr(0, got.find("\r\n"));
}

// kamailio as the PBX of a TCP or TLS account, calling the phone over a
// connection of its own (the phone's REGISTER came from another port; over
// TLS, to the phone's TLS listener): its five calls ring together on the
// account, a DID call is auto-answered on it, and the PBX-only setting lets
// them through and refuses a direct call.
class PbxOverItsOwnConnection : public ::testing::TestWithParam<std::string> {};

TEST_P(PbxOverItsOwnConnection, KamailiosCallsRingOnTheAccountAndPassThePbxOnlySetting) {
    const bool tls = GetParam() == "TLS";
    const std::string did = "551133334444";
    testsupport::Kamailio registrar(testsupport::Kamailio::Options{.routes_calls = true, .did = did});
    testsupport::TempDir home;
    std::vector<std::string> args = {"--sip-bind", "127.0.0.1", "--audio", "null"};
    testsupport::TestCa ca;
    if (tls) args.insert(args.end(), {"--ca-file", registrar.ca_file().string()});
    HeadlessProcess host(HeadlessProcess::Options{home.path(), args, {}});
    if (tls) {
        // The phone's own certificate, for the connections kamailio opens to it.
        const auto phone = ca.issue("phone", "IP:127.0.0.1");
        const auto pem = home.path() / "phone.pem";
        {
            std::ofstream out(pem);
            out << std::ifstream(phone.cert_file).rdbuf() << std::ifstream(phone.key_file).rdbuf();
        }
        ASSERT_EQ(host.request("set_setting", {{"key", "net.tlsCert"}, {"value", json(pem.string()).dump()}})["ok"],
                  nullptr);
    }
    ASSERT_EQ(host.request("sip_initialize")["ok"], nullptr);
    ASSERT_TRUE(host.request("set_setting", {{"key", "net.pbxCallsOnly"}, {"value", "true"}}).contains("ok"));
    const json account = {{"id", "a1"},          {"displayName", "Alice"}, {"sipUser", "alice"},
                          {"sipDomain", "127.0.0.1"}, {"sipPassword", "alicepw"}, {"transport", GetParam()},
                          {"port", tls ? registrar.tls_port() : registrar.udp_port()}};
    ASSERT_EQ(host.request("sip_register", {{"account", account}})["ok"], nullptr);
    ASSERT_TRUE(host.wait_line(
        [](const json& l) {
            return l.value("event", "") == "sip:registration_state" && l["payload"]["state"] == "registered";
        },
        15s))
        << host.stderr_text();

    // Where the phone listens, UDP as TCP: the port its REGISTER's Contact names.
    std::uint16_t listening = 0;
    const json trace = host.request("sip_get_trace_buffer")["ok"];
    for (const auto& e : trace) {
        const std::string raw = e.value("raw", "");
        const std::string contact = "\r\nContact: <sip:alice@127.0.0.1:";
        const std::size_t at = raw.rfind("REGISTER ", 0) == 0 ? raw.find(contact) : std::string::npos;
        if (at != std::string::npos) listening = static_cast<std::uint16_t>(std::stoi(raw.substr(at + contact.size())));
    }
    ASSERT_NE(listening, 0);

    {
        Sipp callers(testsupport::uac_cancels(3000), Sipp::Transport::Udp,
                     fmt::format("127.0.0.1:{}", registrar.udp_port()), {"-s", "alice", "-m", "5", "-l", "5"});
        for (int n = 0; n < 5; ++n) {
            const auto rings = host.wait_event("sip:incoming_call", 10s);
            ASSERT_TRUE(rings) << n << "\n" << callers.messages() << host.stderr_text();
            EXPECT_EQ((*rings)["payload"]["accountId"], "a1");
        }
        EXPECT_EQ(callers.wait(20s), 0) << callers.messages();  // each rang, then its caller gave up
    }

    // A direct call over a TCP connection of its own, from another address than the PBX's.
    if (!tls)
        EXPECT_EQ(first_response_over_tcp("127.0.0.2", listening, invite_to_us(listening, 5060, "alice", 1)),
                  "SIP/2.0 403 Forbidden")
            << "a direct call is refused";

    ASSERT_EQ(host.request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    const std::string steps =
        testsupport::send(testsupport::kUacInvite, true) +
        "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
        "<recv response=\"200\" rrs=\"true\"/>\n" +
        testsupport::send(testsupport::uac_in_dialog("ACK", 1)) + "<pause milliseconds=\"200\"/>\n" +
        testsupport::send(testsupport::uac_in_dialog("BYE", 2), true) + "<recv response=\"200\"/>\n";
    Sipp did_call(testsupport::scenario(steps), Sipp::Transport::Udp, fmt::format("127.0.0.1:{}", registrar.udp_port()),
                  {"-s", did});
    const auto rings = host.wait_event("sip:incoming_call", 10s);
    ASSERT_TRUE(rings) << did_call.messages() << registrar.log_text();
    EXPECT_EQ((*rings)["payload"]["accountId"], "a1");
    EXPECT_EQ(did_call.wait(), 0) << "auto-answered\n" << did_call.messages();
    EXPECT_EQ(host.finish(), 0);
    if (tls) EXPECT_NE(registrar.log_text().find("REGOK alice proto=tls"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(TcpAndTls, PbxOverItsOwnConnection, ::testing::Values("TCP", "TLS"));

}  // namespace
