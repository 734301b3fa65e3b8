// Incoming calls and the account's PBX, through the headless host: a call
// the PBX routes by a DID is its account's and auto-answered, a stranger's
// to a number no account has is neither; and the PBX-only setting takes
// effect on the running engine when written.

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

}  // namespace
