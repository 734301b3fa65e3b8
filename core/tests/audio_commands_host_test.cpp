// The sound commands as the user interface sends them, through the headless
// host on the clocked null device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/headless_process.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::HeadlessProcess;

// The home directory belongs to the fixture and the host to the test body, so the process object
// is gone before its directory is removed.
class AudioCommandsHostTest : public ::testing::Test {
protected:
    // The caller's options follow the loopback binding, which keeps the SIP side of each host off
    // the network.
    std::unique_ptr<HeadlessProcess> start_host(std::vector<std::string> extra) {
        std::vector<std::string> args{"--sip-bind", "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<HeadlessProcess>(HeadlessProcess::Options{home_.path(), args, {}});
    }
    testsupport::TempDir home_;
};

TEST_F(AudioCommandsHostTest, DevicesLevelsAndCodecPrioritiesOnTheNullDevice) {
    auto host = start_host({"--audio", "null:tone=440"});
    // The stack knows no devices before it starts, and has no bridge to set levels on.
    EXPECT_EQ(host->request("audio_get_devices")["ok"], json::array());
    EXPECT_EQ(host->request("audio_set_mic_level", {{"level", 0.5}})["err"], "pjsua returned error 70004");
    EXPECT_EQ(host->request("audio_set_speaker_level", {{"level", 0.5}})["err"], "pjsua returned error 70004");
    // The commands refused above depend on this step: the device list fills, and levels such as
    // 0.0 and 1.0 are accepted afterwards.
    ASSERT_EQ(host->request("sip_initialize")["ok"], nullptr);
    const json devices = host->request("audio_get_devices")["ok"];
    // Stops here on an empty list, because the next check reads element 0.
    ASSERT_EQ(devices.size(), 1u);
    // Comparing the dumped text checks the complete object, so an added field fails as well.
    // nlohmann::json sorts its keys, which is why the expected text has them in alphabetical
    // order.
    EXPECT_EQ(devices[0].dump(),
              R"({"defaultSamplesPerSec":16000,"id":0,"inputCount":1,"name":"Null Audio","outputCount":1})");

    // The codecs the page may list are the engine's, each one it can order.
    const json codecs = host->request("audio_get_codecs")["ok"];
    // JSON arrays compare in order, so the sequence of the codecs is part of the expectation, not
    // just their presence.
    EXPECT_EQ(codecs, json({"opus", "pcmu", "pcma", "g722", "speex", "gsm", "g729", "l16"}));
    for (const auto& id : codecs)
        EXPECT_EQ(host->request("audio_set_codec_priority", {{"codecId", id}, {"priority", 200}})["ok"], nullptr) << id;

    struct Case {
        const char* cmd;
        json args;
        json expected_err;  // null: succeeds
    };
    // The rows run in order on one host, so a later row meets the devices and priorities that
    // earlier ones left. Id 0 is the sole device listed above, hence 7 and 3 are refused. Levels
    // are refused below zero, while a speaker level of 2.5, above full scale, passes. The codec id
    // with a NUL inside is built with its length of 5; from the bare literal, std::string would
    // stop at "pc".
    const std::vector<Case> cases = {
        {"audio_set_input_device", {{"deviceId", 7}}, "pjsua returned error 70004"},
        {"audio_set_input_device", {{"deviceId", 0}}, nullptr},
        {"audio_set_output_device", {{"deviceId", 0}}, nullptr},
        {"audio_set_output_device", {{"deviceId", 3}}, "pjsua returned error 70004"},
        {"audio_set_mic_level", {{"level", 0.0}}, nullptr},
        {"audio_set_mic_level", {{"level", 1.0}}, nullptr},
        {"audio_set_mic_level", {{"level", -0.5}}, "pjsua returned error 70004"},
        {"audio_set_speaker_level", {{"level", 2.5}}, nullptr},
        {"audio_set_speaker_level", {{"level", -1}}, "pjsua returned error 70004"},
        {"audio_set_codec_priority", {{"codecId", "pcmu"}, {"priority", 250}}, nullptr},
        {"audio_set_codec_priority", {{"codecId", "speex/16000"}, {"priority", 0}}, nullptr},
        {"audio_set_codec_priority", {{"codecId", "ilbc"}, {"priority", 248}}, "pjsua returned error 70006"},
        {"audio_set_codec_priority", {{"codecId", "opus"}, {"priority", 254}}, nullptr},
        {"audio_set_codec_priority", {{"codecId", "g729"}, {"priority", 247}}, nullptr},
        {"audio_set_codec_priority", {{"codecId", std::string("pc\0mu", 5)}, {"priority", 1}}, nullptr},
        {"audio_set_codec_priority", {{"codecId", "*"}, {"priority", 0}}, nullptr},
        {"sip_video_enable", {{"callId", "c1"}},
         "invalid argument: Video not available: pjproject was compiled without video support. Rebuild pjproject "
         "with --enable-video."},
        {"sip_video_disable", {{"callId", "c1"}}, "invalid argument: Video not available"},
        {"video_set_codec_priority", {{"codecId", "H264"}, {"priority", 1}},
         "invalid argument: Video codecs not available"},
    };
    for (const auto& c : cases) {
        const json answer = host->request(c.cmd, c.args);
        if (c.expected_err.is_null())
            EXPECT_EQ(answer["ok"], nullptr) << c.cmd << " " << c.args.dump() << ": " << answer.dump();
        else
            EXPECT_EQ(answer["err"], c.expected_err) << c.cmd << " " << c.args.dump();
    }
    // After a failed switch the stack still answers and can switch again.
    EXPECT_EQ(host->request("audio_set_input_device", {{"deviceId", 9}})["err"], "pjsua returned error 70004");
    EXPECT_EQ(host->request("audio_set_input_device", {{"deviceId", 0}})["ok"], nullptr);
    EXPECT_EQ(host->finish(), 0);
}

TEST_F(AudioCommandsHostTest, NoSoundCardStillListsAndSwitches) {
    // No audio option is given, so the devices depend on the machine that runs the test. The
    // checks below therefore look at the shape of the answer and go further only when the null
    // device is alone in the list.
    auto host = start_host({});
    ASSERT_EQ(host->request("sip_initialize")["ok"], nullptr);
    const json answer = host->request("audio_get_devices");
    // Both assertions guard the indexing after them: reading a missing key of a const json object
    // is undefined behaviour.
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    ASSERT_TRUE(answer["ok"].is_array());
    // With no card at all the null device stands in as the default pair.
    if (answer["ok"].size() == 1 && answer["ok"][0]["name"] == "Null Audio")
        EXPECT_EQ(host->request("audio_set_output_device", {{"deviceId", -2}})["ok"], nullptr);
    EXPECT_EQ(host->finish(), 0);
}

// An index of the earlier form that names no device is the default, and is
// stored so; the page learns how each stored choice was resolved.
TEST_F(AudioCommandsHostTest, StoredIndexThatNamesNoDeviceBecomesTheDefault) {
    auto host = start_host({"--audio", "null"});
    // Applying devices before the stack has started is refused with 70013, a different status from
    // the 70004 of the level commands in that state.
    EXPECT_EQ(host->request("audio_apply_devices")["err"], "pjsua returned error 70013");
    // The index has to be stored before sip_initialize, since starting the stack is what resolves
    // it and writes the result back.
    ASSERT_EQ(host->request("set_setting", {{"key", "audio.input"}, {"value", "7"}})["ok"], nullptr);
    ASSERT_EQ(host->request("sip_initialize")["ok"], nullptr);
    // Setting values are JSON text, so the quotes belong to the stored value.
    EXPECT_EQ(host->request("get_setting", {{"key", "audio.input"}})["ok"], "\"default\"");
    std::vector<std::string> infos;
    // The answer needs a name of its own: a range-for over ["ok"] of the temporary would walk an
    // object already destroyed.
    const json logs = host->request("get_logs");
    for (const auto& entry : logs["ok"])
        if (entry["level"] == "INFO") infos.push_back(entry["message"]);
    EXPECT_THAT(infos, ::testing::Contains("audio input device index 7 stored as 'default'"));
    // Parsed JSON is compared, so key order does not matter here. The output direction, which was
    // not set, resolves the same way as the input whose index was replaced: state "default" and no
    // device id.
    EXPECT_EQ(host->request("audio_apply_devices")["ok"],
              json::parse(R"([{"direction":"input","state":"default","name":"default","deviceId":null},)"
                          R"({"direction":"output","state":"default","name":"default","deviceId":null}])"));
    EXPECT_EQ(host->finish(), 0);
}

}  // namespace
