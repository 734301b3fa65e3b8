// The account's PBX by address, and the decision on each challenge: the
// request's real destination and the realm, logged once a call.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sip/stack/challenge_gate.h"

namespace {

using sipstack::ChallengeGate;
using sipstack::PeerAddress;
using sipstack::RequestKey;

TEST(ChallengeGate, AnswersOnlyARequestThatWentToTheAccountsPbxForItsRealms) {
    std::vector<std::string> log;
    ChallengeGate gate([&](const std::string& line) { log.push_back(line); });
    auto& pbx = gate.pbx();
    const PeerAddress registrar{"10.0.0.1", 5060};
    const PeerAddress evil{"10.0.0.66", 5060};
    pbx.begin_cycle(0);
    pbx.add(0, registrar);
    pbx.add_realm(0, "pbx");
    pbx.registered(0);

    const RequestKey to_pbx{"a@x", 2, "INVITE"};
    const RequestKey elsewhere{"b@x", 1, "BYE"};
    gate.request_sent(to_pbx, registrar);
    gate.request_sent(elsewhere, evil);

    gate.message_arrived(to_pbx);
    EXPECT_TRUE(gate.may_answer(0, "pbx"));
    EXPECT_FALSE(gate.may_answer(0, "evil")) << "a realm the registrar never used";
    EXPECT_FALSE(gate.may_answer(1, "pbx")) << "another account's PBX";
    gate.message_arrived(elsewhere);
    EXPECT_FALSE(gate.may_answer(0, "pbx"));
    EXPECT_FALSE(gate.may_answer(0, "pbx"));
    gate.message_arrived(std::nullopt);
    EXPECT_FALSE(gate.may_answer(0, "pbx")) << "no challenge in hand";
    EXPECT_FALSE(gate.may_answer(0, RequestKey{"c@x", 1, "INVITE"}, "pbx")) << "a request never seen leaving";

    // One line a call, naming it, however often its peer challenges.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("a@x"), std::string::npos);
    EXPECT_NE(log[1].find("b@x"), std::string::npos);
    EXPECT_NE(log[1].find("10.0.0.66:5060"), std::string::npos);
}

TEST(ChallengeGate, ThePbxIsWhatTheLastRegistrationFoundBesidesItsLiteralAddresses) {
    ChallengeGate gate;
    auto& pbx = gate.pbx();
    pbx.set_literal(0, {{"192.0.2.5", 5060}});
    pbx.begin_cycle(0);
    pbx.add(0, {"10.0.0.1", 5060});
    EXPECT_TRUE(pbx.is_pbx(0, {"10.0.0.1", 5060})) << "the cycle under way counts";
    pbx.registered(0);
    pbx.begin_cycle(0);
    pbx.add(0, {"10.0.0.2", 5060});
    pbx.registered(0);
    EXPECT_FALSE(pbx.is_pbx(0, {"10.0.0.1", 5060})) << "the name no longer leads there";
    EXPECT_TRUE(pbx.is_pbx(0, {"10.0.0.2", 5060}));
    EXPECT_FALSE(pbx.is_pbx(0, {"10.0.0.2", 5070})) << "another port of the host";
    EXPECT_TRUE(pbx.is_pbx(0, {"192.0.2.5", 5060}));
    EXPECT_EQ(pbx.accounts_calling_from({"10.0.0.2", 5060}), std::vector<int>{0});
    EXPECT_TRUE(pbx.realm_allowed(0, "anything")) << "never challenged: any realm";
    // Removed, its un-REGISTER under way: the PBX still for the digest it
    // carries, no longer where incoming calls find their account.
    pbx.leaving(0);
    EXPECT_TRUE(pbx.is_pbx(0, {"10.0.0.2", 5060}));
    EXPECT_TRUE(pbx.accounts_calling_from({"10.0.0.2", 5060}).empty());
    pbx.forget(0);
    EXPECT_FALSE(pbx.is_pbx(0, {"192.0.2.5", 5060}));
    EXPECT_EQ(sipstack::literal_address("[2001:DB8::1]", 5060, sipstack::TransportType::Udp)->ip, "2001:db8::1");
    EXPECT_EQ(sipstack::literal_address("pbx.example.com", 5060, sipstack::TransportType::Udp), std::nullopt);
}

// What each transport proves: a connection from the PBX's IP on its
// transport is the PBX whatever its port, a UDP source only at the exact
// address, and nothing on one transport is the PBX of another. Where a
// request goes, only the exact address counts (TCP and TLS stand for each
// other, as a connection's check cannot tell them apart).
TEST(ChallengeGate, ThePbxIsKnownByTransportAndAConnectionFromItsIpIsItsOwn) {
    using sipstack::TransportType;
    constexpr auto kUdp = TransportType::Udp;
    constexpr auto kTcp = TransportType::Tcp;
    constexpr auto kTls = TransportType::Tls;
    ChallengeGate gate;
    auto& pbx = gate.pbx();
    pbx.set_literal(0, {{"10.0.0.1", 5060, kUdp}});
    pbx.set_literal(1, {{"10.0.0.2", 5060, kTcp}, {"10.0.0.3", 5061, kTls}});
    struct Case {
        PeerAddress address;
        std::vector<int> calling_from;
        bool sent_to_0, sent_to_1;
    };
    const std::vector<Case> cases = {
        {{"10.0.0.1", 5060, kUdp}, {0}, true, false},
        {{"10.0.0.1", 40000, kUdp}, {}, false, false},      // another UDP port of the host
        {{"10.0.0.1", 5060, kTcp}, {}, false, false},       // TCP on the UDP PBX's address
        {{"10.0.0.2", 5060, kTcp}, {1}, false, true},
        {{"10.0.0.2", 41234, kTcp}, {1}, false, false},     // its own connection: its calls, not our requests' place
        {{"10.0.0.2", 5060, kUdp}, {}, false, false},       // UDP on the TCP PBX's address
        {{"10.0.0.2", 5060, kTls}, {}, false, true},        // a connection whose TLS the check cannot see
        {{"10.0.0.3", 45000, kTls}, {1}, false, false},
        {{"10.0.0.3", 45000, kTcp}, {}, false, false},      // plain TCP from the TLS PBX's host
        {{"10.0.0.9", 5060, kTcp}, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sipstack::address_text(c.address));
        EXPECT_EQ(pbx.accounts_calling_from(c.address), c.calling_from);
        EXPECT_EQ(pbx.is_pbx(0, c.address), c.sent_to_0);
        EXPECT_EQ(pbx.is_pbx(1, c.address), c.sent_to_1);
    }
    EXPECT_EQ(sipstack::address_text({"10.0.0.2", 5060, kTcp}), "tcp:10.0.0.2:5060");
}

}  // namespace
