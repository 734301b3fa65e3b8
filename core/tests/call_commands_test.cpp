// The call commands through the headless host: their argument decoding, the
// order of their checks and the switches of do-not-disturb and auto-answer.

#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/temp_dir.h"

using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::TempDir;

TEST(CallCommands, ChecksComeBeforeLookupsAndMissingCallsAreNamed) {
    TempDir tmp;
    // The SIP stack is not started in this test, so there are no accounts or calls and each
    // well-formed command ends at its lookup.
    HeadlessProcess host({tmp.path(), {"--sip-bind", "127.0.0.1", "--audio", "null"}});
    struct Case {
        std::string cmd;
        json args;
        std::string err;
    };
    // Rows pair unusable text with an unknown name, so the error tells which check ran first. With
    // account "nope", "10 01" is refused for its characters and "1001" for the account; "<x>"
    // against "1003" and "12x" against "12#" do the same for calls. Where two calls are named and
    // both are missing, the first is reported. A null remoteName is accepted like an absent one.
    const std::vector<Case> cases = {
        {"sip_make_call", {{"accountId", "nope"}, {"destination", "10 01"}}, "destination contains forbidden characters"},
        {"sip_make_call", {{"accountId", "nope"}, {"destination", "1001"}, {"remoteName", nullptr}},
         "account nope not found"},
        {"sip_answer_call", {{"callId", "c1"}}, "call c1 not found"},
        {"sip_hangup_call", {{"callId", "c1"}}, "call c1 not found"},
        {"sip_hold_call", {{"callId", "c1"}}, "call c1 not found"},
        {"sip_unhold_call", {{"callId", "c1"}}, "call c1 not found"},
        {"sip_transfer_call", {{"callId", "c1"}, {"destination", "<x>"}}, "destination contains forbidden characters"},
        {"sip_transfer_call", {{"callId", "c1"}, {"destination", "1003"}}, "call c1 not found"},
        {"sip_attended_transfer", {{"callId", "c1"}, {"targetCallId", "c2"}}, "call c1 not found"},
        {"sip_send_dtmf", {{"callId", "c1"}, {"digits", "12x"}}, "dtmf contains forbidden characters"},
        {"sip_send_dtmf", {{"callId", "c1"}, {"digits", "12#"}}, "call c1 not found"},
        {"sip_mute_call", {{"callId", "c1"}, {"mute", true}}, "call c1 not found"},
        {"sip_conference_connect", {{"callIdA", "c1"}, {"callIdB", "c2"}}, "call c1 not found"},
        {"sip_get_stream_stats", {{"callId", "c1"}}, "call c1 not found"},
        {"sip_get_call_info", {{"callId", "c1"}}, "call c1 not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(host.request(c.cmd, c.args)["err"], c.err) << c.cmd << " " << c.args.dump();

    // Decoding refuses before the engine is reached.
    const auto missing = host.request("sip_make_call", {{"destination", "10 01"}});
    // The destination is unusable as well, so an error that speaks of accountId shows that
    // decoding came before the check of the characters.
    ASSERT_TRUE(missing.contains("err"));
    EXPECT_NE(missing["err"].get<std::string>().find("accountId"), std::string::npos);
    EXPECT_TRUE(host.request("set_auto_answer", {{"delaySeconds", -1}}).contains("err"));
    EXPECT_TRUE(host.request("sip_set_dnd", {{"enabled", "true"}}).contains("err"));

    // Still false: the refused request with the string "true" changed nothing.
    EXPECT_EQ(host.request("sip_get_dnd")["ok"], false);
    EXPECT_EQ(host.request("sip_set_dnd", {{"enabled", true}})["ok"], nullptr);
    EXPECT_EQ(host.request("sip_get_dnd")["ok"], true);
    EXPECT_EQ(host.request("set_auto_answer", {{"delaySeconds", 10}})["ok"], nullptr);
    // Leaving out delaySeconds is how auto-answer is switched off.
    EXPECT_EQ(host.request("set_auto_answer", json::object())["ok"], nullptr);
    EXPECT_EQ(host.finish(), 0);
    // Read after finish, when the host has written its last line.
    const std::string log = host.stderr_text();
    // The delay is logged as an optional followed by the unit "s", so an absent one reads "Nones".
    for (const char* line : {"DND set to true", "Auto-answer set to Some(10)s", "Auto-answer set to Nones"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}
