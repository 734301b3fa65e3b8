#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "api/description.h"
#include "api/vocabularies.h"
#include "common/log.h"
#include "sip/accounts.h"
#include "sip/audio_devices.h"
#include "sip/call_events.h"

using api::Json;

namespace {

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

Json committed_description() {
    std::ifstream file(ORLENTIC_DESCRIPTION);
    return Json::parse(file, nullptr, false);
}

}  // namespace

// The interface's bindings come from the committed description: a command
// added, removed or changed without `make describe` fails here.
TEST(Description, CommittedCopyMatchesWhatTheProgramRegisters) {
    const Json live = Json::parse(run(std::string(ORLENTIC_HEADLESS) + " --describe"), nullptr, false);
    ASSERT_TRUE(live.is_object());
    const Json committed = committed_description();
    ASSERT_TRUE(committed.is_object()) << ORLENTIC_DESCRIPTION << " is missing or not JSON";

    std::set<std::string> live_names, committed_names;
    for (const auto& c : live["commands"]) live_names.insert(c["name"].get<std::string>());
    for (const auto& c : committed["commands"]) committed_names.insert(c["name"].get<std::string>());
    for (const auto& name : live_names)
        EXPECT_TRUE(committed_names.count(name)) << name << " is registered but not described; run `make describe`";
    for (const auto& name : committed_names)
        EXPECT_TRUE(live_names.count(name)) << name << " is described but not registered; run `make describe`";
    EXPECT_EQ(live, committed) << "the description is out of date; run `make describe`";
}

TEST(Description, BindingsTypeEveryCommandAndEvent) {
    const Json description = committed_description();
    ASSERT_TRUE(description.is_object());
    const std::string ts = api::typescript_bindings(description);
    for (const auto& c : description["commands"])
        EXPECT_NE(ts.find("\n  " + Json(c["name"]).dump() + ": { args: "), std::string::npos) << c["name"];
    for (const auto& e : description["events"])
        EXPECT_NE(ts.find("\n  " + Json(e["name"]).dump() + ": "), std::string::npos) << e["name"];
}

// Every text that the engine and the log make for a described vocabulary is
// one of its words, so the page's unions cannot miss one.
TEST(Description, VocabulariesHoldWhatTheCoreSends) {
    using sipstack::InviteState;
    for (InviteState state : {InviteState::Null, InviteState::Calling, InviteState::Incoming, InviteState::Early,
                              InviteState::Connecting, InviteState::Confirmed, InviteState::Disconnected})
        EXPECT_TRUE(api::in_vocabulary(api::kCallState, sip::call_state_text(state))) << static_cast<int>(state);
    for (int status : {0, 100, 180, 200, 401, 403, 408, 503, 699})
        EXPECT_TRUE(api::in_vocabulary(api::kRegistrationStatus, sip::registration_state_for(status))) << status;
    for (logs::Level level : {logs::Level::Error, logs::Level::Warn, logs::Level::Info, logs::Level::Debug,
                              logs::Level::Trace})
        EXPECT_TRUE(api::in_vocabulary(api::kLogLevel, logs::level_name(level))) << logs::level_name(level);
    // From too few packets to estimate, through every score band.
    for (std::uint32_t lost : {0u, 5u, 20u, 60u, 200u, 1000u}) {
        for (std::uint32_t received : {10u, 1000u}) {
            sip::StreamStats stats;
            stats.codec = "PCMU";
            stats.stat.rx_packets = received;
            stats.stat.rx_loss = lost;
            sip::estimate_quality(stats);
            EXPECT_TRUE(api::in_vocabulary(api::kCallQuality, stats.quality)) << stats.quality;
        }
    }
    EXPECT_TRUE(api::in_vocabulary(api::kCallQuality, sip::StreamStats{}.quality)) << "information not read";
}

// A command that is always refused is described as never answering a value.
TEST(Description, CommandsThatAlwaysFailAreDescribedAsNeverAnswering) {
    const Json description = committed_description();
    ASSERT_TRUE(description.is_object());
    std::set<std::string> never;
    for (const auto& c : description["commands"])
        if (c["result"] == "never") never.insert(c["name"].get<std::string>());
    EXPECT_EQ(never, (std::set<std::string>{"sip_video_disable", "sip_video_enable", "transcription_start",
                                            "video_set_codec_priority"}));
}

// The bindings declare each vocabulary as a union with the list of its
// words, and the records' members that hold one are typed by it.
TEST(Description, BindingsDeclareTheVocabularies) {
    const Json description = committed_description();
    ASSERT_TRUE(description.is_object());
    const std::string ts = api::typescript_bindings(description);
    EXPECT_NE(ts.find("export type CallState = \"calling\" | \"ringing\" | \"incoming\" | \"active\" | \"held\" | "
                      "\"idle\" | \"ended\";\n"
                      "export const callStateWords: readonly CallState[] = [\"calling\", \"ringing\", \"incoming\", "
                      "\"active\", \"held\", \"idle\", \"ended\"];\n"),
              std::string::npos);
    for (const auto& vocabulary : api::kVocabularies)
        EXPECT_NE(ts.find(std::string("export type ") + vocabulary.name + " = "), std::string::npos) << vocabulary.name;
    EXPECT_NE(ts.find("export interface CallStateChanged {\n  callId: string;\n  state: CallState;\n  statusCode?: number;\n"
                      "  statusText?: string;\n}"),
              std::string::npos);
    EXPECT_NE(ts.find("  \"updater:progress\": UpdateProgress;\n"), std::string::npos);
    EXPECT_NE(ts.find("  \"export_data\": { args: {}; result: ExportDocument };\n"), std::string::npos);
}

// The page sends a held value at start with the command its row names: a
// name no command answers to would leave that value unsent at every start.
TEST(Description, EveryRestartCommandIsACommand) {
    const Json description = committed_description();
    ASSERT_TRUE(description.is_object());
    std::set<std::string> commands, restarts;
    for (const auto& c : description["commands"]) commands.insert(c["name"].get<std::string>());
    for (const auto& row : description["settings"])
        if (row["restart"].is_string()) restarts.insert(row["restart"].get<std::string>());
    EXPECT_EQ(restarts.size(), 4u);
    for (const auto& restart : restarts) EXPECT_TRUE(commands.count(restart)) << restart;
}
