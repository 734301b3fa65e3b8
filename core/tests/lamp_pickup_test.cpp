// Busy lamps against kamailio's own dialog-state publisher (pua_dialoginfo):
// a call carol places to bob through kamailio turns alice's lamp of bob
// ringing, with carol as the caller; alice picks it up from the lamp, by
// the PBX's pickup prefix or by Replaces naming the ringing dialog, and bob's
// phone hands the call over: carol's call ends, alice's is up, the lamp is
// busy, then idle when alice hangs up. Every party is a headless host.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/kamailio.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;

struct Party {
    testsupport::TempDir dir;
    std::unique_ptr<HeadlessProcess> host;

    Party(const testsupport::Kamailio& kamailio, const std::string& user, const std::string& password,
          const json& extra = json::object()) {
        host = std::make_unique<HeadlessProcess>(
            HeadlessProcess::Options{dir.path(), {"--sip-bind", "127.0.0.1", "--audio", "null:tone=440"}, {}});
        EXPECT_TRUE(host->request("sip_initialize").contains("ok"));
        json account = {{"id", user},           {"displayName", ""},      {"sipUser", user},
                        {"sipDomain", "127.0.0.1"}, {"transport", "UDP"},     {"port", kamailio.udp_port()},
                        {"registerOnStart", false}};
        account.update(extra);
        // The stored row the lamps refer to, and the live registration.
        const json saved = host->request("save_account", {{"account", account}});
        EXPECT_TRUE(saved.contains("ok")) << saved.dump();
        account["sipPassword"] = password;
        EXPECT_TRUE(host->request("sip_register", {{"account", account}}).contains("ok")) << account.dump();
        const auto registered = host->wait_line(
            [](const json& l) {
                return l.value("event", "") == "sip:registration_state" && l["payload"]["state"] == "registered";
            },
            15s);
        EXPECT_TRUE(registered) << user << ": " << host->stderr_text();
    }

    std::optional<json> lamp(const std::string& status, std::chrono::milliseconds timeout = 15s) {
        return host->wait_line(
            [&](const json& l) {
                return l.value("event", "") == "sip:blf_update" && l["payload"]["extension"] == "bob" &&
                       l["payload"]["status"] == status;
            },
            timeout);
    }

    std::optional<json> call_state(const std::string& call_id, const std::string& state) {
        return host->wait_line(
            [&](const json& l) {
                return l.value("event", "") == "sip:call_state_changed" && l["payload"]["callId"] == call_id &&
                       l["payload"]["state"] == state;
            },
            15s);
    }
};

// `needle`: what kamailio logs of the pickup INVITE.
void picks_up_from_the_lamp(const json& alice_extra, const std::string& needle) {
    testsupport::Kamailio::Options options;
    options.routes_calls = true;
    options.dialog_state = true;
    testsupport::Kamailio kamailio(options);
    Party alice(kamailio, "alice", "alicepw", alice_extra);
    Party bob(kamailio, "bob", "bobpw");
    Party carol(kamailio, "carol", "carolpw");
    if (::testing::Test::HasFailure()) return;

    const json subscribed =
        alice.host->request("blf_subscribe", {{"accountId", "alice"}, {"extension", "bob"}, {"label", "Bob"}});
    ASSERT_TRUE(subscribed.contains("ok")) << subscribed.dump();
    ASSERT_TRUE(kamailio.wait_log("SUBSCRIBE dialog sip:bob@127.0.0.1")) << kamailio.log_text() << alice.host->stderr_text();
    ASSERT_TRUE(alice.lamp("online")) << kamailio.log_text() << alice.host->stderr_text();

    const json placed = carol.host->request("sip_make_call", {{"accountId", "carol"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", kamailio.udp_port())}});
    ASSERT_TRUE(placed.contains("ok")) << placed.dump();
    const std::string carols_call = placed["ok"];
    const auto rings = bob.host->wait_event("sip:incoming_call", 15s);
    ASSERT_TRUE(rings) << kamailio.log_text();
    const auto ringing = alice.lamp("ringing");
    ASSERT_TRUE(ringing) << kamailio.log_text() << alice.host->stderr_text();
    EXPECT_NE((*ringing)["payload"]["caller"].get<std::string>().find("carol"), std::string::npos)
        << ringing->dump();

    const json picked = alice.host->request("blf_pickup", {{"extension", "bob"}});
    ASSERT_TRUE(picked.contains("ok")) << picked.dump();
    const std::string alices_call = picked["ok"];
    ASSERT_TRUE(kamailio.wait_log(needle)) << kamailio.log_text();
    EXPECT_TRUE(alice.call_state(alices_call, "active")) << kamailio.log_text() << alice.host->stderr_text();
    // Bob's phone answered the pickup in place of the ringing call, which ends.
    EXPECT_TRUE(carol.call_state(carols_call, "ended")) << kamailio.log_text() << bob.host->stderr_text();
    EXPECT_TRUE(alice.lamp("busy")) << kamailio.log_text();

    ASSERT_EQ(alice.host->request("sip_hangup_call", {{"callId", alices_call}})["ok"], nullptr);
    EXPECT_TRUE(alice.call_state(alices_call, "ended"));
    EXPECT_TRUE(alice.lamp("online")) << kamailio.log_text();
    // Nothing rings any more: a second click has nothing to take.
    const json again = alice.host->request("blf_pickup", {{"extension", "bob"}});
    EXPECT_FALSE(again.contains("ok")) << again.dump();
    EXPECT_EQ(alice.host->finish(), 0);
    EXPECT_EQ(bob.host->finish(), 0);
    EXPECT_EQ(carol.host->finish(), 0);
}

TEST(LampPickupKamailio, ARingingLampIsPickedUpByReplacesNamingTheDialogKamailioPublished) {
    picks_up_from_the_lamp(json::object(), "REPLACES ");
}

TEST(LampPickupKamailio, ARingingLampIsPickedUpByTheAccountsPickupPrefix) {
    picks_up_from_the_lamp({{"pickupPrefix", "*8"}}, "PICKUP bob ");
}

}  // namespace
