// Answering by header, through the headless host: the account's PBX over
// TCP sends intercom calls that ask to be answered (Call-Info answer-after,
// Alert-Info auto-answer, Answer-Mode: Auto). They are answered when they
// ask with the setting on and ring with it off; the same INVITEs from a
// stranger, or from a UDP PBX whose address anyone can claim, only ring;
// and while another call is up they ring unless the setting allows it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/script_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::ScriptPeer;
using testsupport::acks_final_responses;
using testsupport::invite_to_us;
using testsupport::loopback;

// Takes every REGISTER and answers every other request; ACKs the phone's
// answers to its calls.
void pbx(ScriptPeer& peer, const std::string& m, const sockaddr_in& from) {
    acks_final_responses(peer, m, from);
    if (m.rfind("SIP/2.0", 0) == 0 || m.rfind("ACK ", 0) == 0) return;
    const std::string contact = ScriptPeer::header(m, "Contact");
    peer.reply(m, "200 OK", from, m.rfind("REGISTER ", 0) == 0 ? fmt::format("Contact: {};expires=300\r\n", contact) : "");
}

// invite_to_us() with `header` added, sent as a peer over TCP or UDP sends it.
std::string asking(std::string invite, const std::string& header, bool tcp) {
    if (tcp) {
        invite.replace(invite.find("SIP/2.0/UDP"), 11, "SIP/2.0/TCP");
        const std::size_t contact = invite.find("Contact: <");
        invite.insert(invite.find('>', contact), ";transport=tcp");
    }
    invite.insert(invite.find("Content-Type:"), header + "\r\n");
    return invite;
}

const std::string kCallInfo = "Call-Info: <sip:127.0.0.1>;answer-after=1";
const std::string kAlertInfo = "Alert-Info: <http://www.notused.com>;info=alert-autoanswer";
const std::string kAnswerMode = "Answer-Mode: Auto";

class AnswerByHeaderHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<HeadlessProcess>(
            HeadlessProcess::Options{tmp_.path(), {"--sip-bind", "127.0.0.1", "--audio", "null"}, {}});
        ASSERT_EQ(host_->request("sip_initialize")["ok"], nullptr);
        // a1 on the PBX over TCP, a2 on a PBX over UDP.
        const json a1 = {{"id", "a1"},          {"displayName", "Alice"}, {"sipUser", "alice"},
                         {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"},  {"transport", "TCP"},
                         {"port", pbx_.port()}};
        const json a2 = {{"id", "a2"},          {"displayName", "Bob"}, {"sipUser", "bob"},
                         {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"}, {"port", udp_pbx_.port()}};
        for (const json& account : {a1, a2}) {
            ASSERT_EQ(host_->request("sip_register", {{"account", account}})["ok"], nullptr);
            ASSERT_TRUE(host_->wait_line(
                [&](const json& l) {
                    return l.value("event", "") == "sip:registration_state" &&
                           l["payload"]["accountId"] == account["id"] && l["payload"]["state"] == "registered";
                },
                15s))
                << host_->stderr_text();
        }
        // Where the phone listens over each transport: its REGISTERs' Contacts name it.
        const auto port_in = [](const ScriptPeer& peer) {
            const std::string contact = ScriptPeer::header(peer.received().front(), "Contact");
            return static_cast<std::uint16_t>(std::stoi(contact.substr(contact.find("127.0.0.1:") + 10)));
        };
        tcp_port_ = port_in(pbx_);
        udp_port_ = port_in(udp_pbx_);
    }
    void TearDown() override {
        if (host_) EXPECT_EQ(host_->finish(), 0);
    }

    void set_mode(const std::string& mode) {
        ASSERT_TRUE(host_->request("set_setting", {{"key", "notif.answerByHeader"}, {"value", json(mode).dump()}})
                        .contains("ok"));
    }
    std::optional<json> next_incoming() {
        auto e = host_->wait_event("sip:incoming_call", 10s);
        if (!e) return std::nullopt;
        return (*e)["payload"];
    }
    void hang_up(const json& incoming) {
        ASSERT_TRUE(host_->request("sip_hangup_call", {{"callId", incoming["callId"]}}).contains("ok"));
    }

    testsupport::TempDir tmp_;
    ScriptPeer pbx_{pbx, ScriptPeer::Transport::Tcp};
    ScriptPeer udp_pbx_{pbx};
    std::unique_ptr<HeadlessProcess> host_;
    std::uint16_t tcp_port_ = 0;
    std::uint16_t udp_port_ = 0;
    int n_ = 0;
};

// Each header from the PBX, with the setting on: the call rings, its event
// says when it will be answered, and the 200 goes out then, not before.
TEST_F(AnswerByHeaderHostTest, ThePbxsCallsAreAnsweredWhenTheyAsk) {
    set_mode("idle");
    struct Ask {
        std::string header;
        int seconds;
    };
    for (const Ask& ask : {Ask{kCallInfo, 1}, Ask{kAlertInfo, 0}, Ask{kAnswerMode, 0}}) {
        SCOPED_TRACE(ask.header);
        const int n = ++n_;
        const auto sent = std::chrono::steady_clock::now();
        pbx_.send(asking(invite_to_us(tcp_port_, pbx_.port(), "alice", n), ask.header, true), loopback(tcp_port_));
        const auto rings = next_incoming();
        ASSERT_TRUE(rings) << host_->stderr_text();
        EXPECT_EQ((*rings)["accountId"], "a1");
        EXPECT_EQ((*rings)["answerAfterSeconds"], ask.seconds);
        ASSERT_TRUE(pbx_.wait_for("SIP/2.0 200", static_cast<std::size_t>(n), 10s)) << host_->stderr_text();
        const auto waited = std::chrono::steady_clock::now() - sent;
        EXPECT_GE(waited, std::chrono::seconds(ask.seconds) - 100ms);
        if (ask.seconds > 0) {
            bool rang = false;
            for (const auto& m : pbx_.received())
                rang |= m.rfind("SIP/2.0 180", 0) == 0 && ScriptPeer::header(m, "Call-ID").find(fmt::format("in{}-", n)) == 0;
            EXPECT_TRUE(rang) << "it rang while it waited";
        }
        hang_up(*rings);
        ASSERT_TRUE(pbx_.wait_for("BYE ", static_cast<std::size_t>(n))) << host_->stderr_text();
    }
}

// The setting off (its default), a stranger, or a UDP PBX whose source
// address anyone can write: each header only rings.
TEST_F(AnswerByHeaderHostTest, OtherwiseTheyOnlyRing) {
    ScriptPeer stranger(acks_final_responses);
    struct Sender {
        const char* what;
        ScriptPeer& peer;
        bool tcp;
        const char* user;
        bool setting_on;
    };
    for (const Sender& s : {Sender{"the setting off", pbx_, true, "alice", false},
                            Sender{"a stranger", stranger, false, "alice", true},
                            Sender{"a UDP PBX", udp_pbx_, false, "bob", true}}) {
        SCOPED_TRACE(s.what);
        set_mode(s.setting_on ? "always" : "off");
        for (const std::string& header : {kCallInfo, kAlertInfo, kAnswerMode}) {
            SCOPED_TRACE(header);
            const std::size_t before = s.peer.received().size();
            const int n = ++n_;
            const std::uint16_t to = s.tcp ? tcp_port_ : udp_port_;
            s.peer.send(asking(invite_to_us(to, s.peer.port(), s.user, n), header, s.tcp), loopback(to));
            const auto rings = next_incoming();
            ASSERT_TRUE(rings) << host_->stderr_text();
            EXPECT_TRUE((*rings)["answerAfterSeconds"].is_null()) << rings->dump();
            ASSERT_TRUE(s.peer.wait_for("SIP/2.0 180", 1));
            std::this_thread::sleep_for(header == kCallInfo ? 1500ms : 800ms);
            for (std::size_t i = before; i < s.peer.received().size(); ++i)
                EXPECT_NE(s.peer.received()[i].rfind("SIP/2.0 200", 0), 0u) << "the microphone stays closed";
            hang_up(*rings);
        }
    }
}

// While a call is up, an intercom call rings unless the setting allows it.
TEST_F(AnswerByHeaderHostTest, WhileAnotherCallIsUpTheyRingUnlessAllowed) {
    set_mode("idle");
    pbx_.send(asking(invite_to_us(tcp_port_, pbx_.port(), "alice", 1), kAnswerMode, true), loopback(tcp_port_));
    const auto first = next_incoming();
    ASSERT_TRUE(first) << host_->stderr_text();
    ASSERT_TRUE(pbx_.wait_for("SIP/2.0 200", 1)) << host_->stderr_text();

    pbx_.send(asking(invite_to_us(tcp_port_, pbx_.port(), "alice", 2), kAnswerMode, true), loopback(tcp_port_));
    const auto second = next_incoming();
    ASSERT_TRUE(second) << host_->stderr_text();
    EXPECT_TRUE((*second)["answerAfterSeconds"].is_null());
    ASSERT_TRUE(pbx_.wait_for("SIP/2.0 180", 2));
    EXPECT_FALSE(pbx_.wait_for("SIP/2.0 200", 2, 1000ms)) << "it rings beside the call that is up";
    hang_up(*second);

    set_mode("always");
    pbx_.send(asking(invite_to_us(tcp_port_, pbx_.port(), "alice", 3), kAnswerMode, true), loopback(tcp_port_));
    const auto third = next_incoming();
    ASSERT_TRUE(third) << host_->stderr_text();
    EXPECT_EQ((*third)["answerAfterSeconds"], 0);
    EXPECT_TRUE(pbx_.wait_for("SIP/2.0 200", 2)) << host_->stderr_text();
}

}  // namespace
