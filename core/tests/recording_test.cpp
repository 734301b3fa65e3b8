// Call recording on real WAV files: the stereo merge, and the start and stop
// operations driving the recorders of a stack in memory.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "api/events.h"
#include "database/database.h"
#include "sip/calls.h"
#include "sip/recording.h"
#include "sip/recordings_folder.h"
#include "support/fake_stack.h"
#include "support/headless_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Wav {
    int channels = 0;
    int rate = 0;
    std::vector<std::int16_t> samples;  // interleaved
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
    std::int16_t at(std::size_t frame, int channel) const { return samples[frame * channels + channel]; }
};

Wav read_wav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    Wav wav{info.channels, info.samplerate, std::vector<std::int16_t>(info.frames * info.channels)};
    sf_readf_short(file, wav.samples.data(), info.frames);
    sf_close(file);
    return wav;
}

void write_wav(const fs::path& path, int rate, int channels, const std::vector<std::int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(file);
}

std::vector<std::int16_t> ramp(std::size_t count, std::int16_t start) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>(start + static_cast<int>(i % 1000));
    return out;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(MergeStereoRecording, LeftIsTheMicrophoneRightTheRemoteShorterLegPadded) {
    testsupport::TempDir tmp;
    const auto local = ramp(3 * 16000, 1), remote = ramp(5 * 16000, -3000);
    write_wav(tmp / "a_local.wav", 16000, 1, local);
    write_wav(tmp / "a_remote.wav", 16000, 1, remote);

    ASSERT_TRUE(sip::merge_stereo_recording(tmp / "a_local.wav", tmp / "a_remote.wav", tmp / "a.wav"));
    const Wav merged = read_wav(tmp / "a.wav");
    ASSERT_EQ(merged.channels, 2);
    EXPECT_EQ(merged.rate, 16000);
    ASSERT_EQ(merged.frames(), remote.size());
    bool all_match = true;
    for (std::size_t i = 0; i < merged.frames(); ++i) {
        const std::int16_t left = i < local.size() ? local[i] : 0;
        all_match = all_match && merged.at(i, 0) == left && merged.at(i, 1) == remote[i];
    }
    EXPECT_TRUE(all_match);
    EXPECT_TRUE(fs::exists(tmp / "a_local.wav"));  // deleting the legs is the caller's call
}

TEST(MergeStereoRecording, FailuresLeaveTheLegsAndNoHalfWrittenTarget) {
    testsupport::TempDir tmp;
    write_wav(tmp / "mono16.wav", 16000, 1, ramp(1600, 0));
    write_wav(tmp / "mono8.wav", 8000, 1, ramp(800, 0));
    write_wav(tmp / "stereo16.wav", 16000, 2, ramp(3200, 0));
    std::ofstream(tmp / "taken.wav") << "someone else's";
    std::ofstream(tmp / "outside.txt") << "outside";
    ASSERT_EQ(::symlink((tmp / "outside.txt").c_str(), (tmp / "link.wav").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "nowhere.wav").c_str(), (tmp / "dangling.wav").c_str()), 0);
    const std::string m16 = tmp / "mono16.wav";

    struct Case {
        std::string local, remote, target, error_prefix;
    };
    const Case cases[] = {
        {tmp / "missing.wav", m16, tmp / "out1.wav", "open " + (tmp / "missing.wav").string() + ": No such file"},
        {m16, tmp / "stereo16.wav", tmp / "out2.wav", "expected mono sources"},
        {m16, tmp / "mono8.wav", tmp / "out3.wav",
         "spec mismatch: {channels: 1, sample_rate: 16000, bits_per_sample: 16, sample_format: Int} vs "
         "{channels: 1, sample_rate: 8000"},
        {m16, m16, tmp / "taken.wav", "create " + (tmp / "taken.wav").string() + ": File exists"},
        {m16, m16, tmp / "link.wav", "create " + (tmp / "link.wav").string() + ": File exists"},
        {m16, m16, tmp / "dangling.wav", "create " + (tmp / "dangling.wav").string() + ": File exists"},
        {m16, m16, tmp / "no-dir" / "out.wav", "create " + (tmp / "no-dir" / "out.wav").string() + ": No such file"},
    };
    for (const auto& c : cases) {
        auto merged = sip::merge_stereo_recording(c.local, c.remote, c.target);
        ASSERT_FALSE(merged) << c.target;
        EXPECT_EQ(merged.message().substr(0, c.error_prefix.size()), c.error_prefix) << merged.message();
    }
    for (const char* name : {"out1.wav", "out2.wav", "out3.wav", "nowhere.wav"}) EXPECT_FALSE(fs::exists(tmp / name));
    EXPECT_EQ(contents(tmp / "taken.wav"), "someone else's");
    EXPECT_EQ(contents(tmp / "outside.txt"), "outside");
    EXPECT_EQ(read_wav(m16).frames(), 1600u);
}

namespace {

class EventApp final : public orl::AppHandle {
public:
    explicit EventApp(fs::path data) : data_(std::move(data)) {}
    void emit(const std::string& event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex_);
        if (event == "sip:recording_state") states.push_back(payload.dump());
    }
    orl::Status show_main_window() override { return {}; }
    orl::Status unminimize_main_window() override { return {}; }
    orl::Status focus_main_window() override { return {}; }
    void notify(const std::string&, const std::string&) override {}
    orl::Result<fs::path> app_data_dir() override { return data_; }
    orl::Result<fs::path> documents_dir() override { return data_; }
    orl::Result<fs::path> home_dir() override { return data_; }

    std::vector<std::string> states;

private:
    std::mutex mutex_;
    fs::path data_;
};

constexpr int kPjCall = 4;
constexpr int kCallSlot = 3;
constexpr std::int16_t kMic = 1000;
constexpr std::int16_t kRemote = -2000;

class RecordingEngine : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_shared<EventApp>(tmp_.path());
        sip::EngineOptions options;
        options.make_stack = [this] {
            auto fake = std::make_unique<sipstack::FakeStack>();
            fake_ = fake.get();
            return fake;
        };
        options.events = api::app_event_sink(app_);
        auto store = database::Database::open_and_upgrade(tmp_.path() / "orlentic.db");
        ASSERT_TRUE(store) << store.message();
        store_ = std::move(*store);
        engine_ = std::make_unique<sip::Engine>(app_, *store_, options);
        sipstack::CallInfo info;
        info.id = kPjCall;
        info.bridge_port = kCallSlot;
        fake_->calls[kPjCall] = info;
        call_id_ = sip::create_call_record(*engine_, kPjCall, "outbound", "100", std::nullopt, std::nullopt);
        folder_ = *sip::recordings_dir(*app_);
    }

    orl::Status start(const std::string& name, bool stereo) {
        return sip::start_recording_command(*app_, engine_.get(), call_id_, name, stereo);
    }
    std::optional<std::string> stop() {
        auto path = sip::stop_recording(*engine_, call_id_);
        EXPECT_TRUE(path) << path.message();
        return path ? *path : std::nullopt;
    }
    // `seconds` of bridge ticks with a steady microphone and remote signal.
    void talk(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 50); ++i)
            fake_->tick({{0, std::vector<std::int16_t>(320, kMic)}, {kCallSlot, std::vector<std::int16_t>(320, kRemote)}});
    }
    sip::CallRecord record() { return engine_->calls().find(call_id_).value(); }
    std::string state(bool recording) {
        return nlohmann::ordered_json{{"callId", call_id_}, {"recording", recording}}.dump();
    }

    testsupport::TempDir tmp_;
    std::unique_ptr<database::Database> store_;
    std::shared_ptr<EventApp> app_;
    std::unique_ptr<sip::Engine> engine_;
    sipstack::FakeStack* fake_ = nullptr;
    std::string call_id_;
    fs::path folder_;
};

}  // namespace

TEST_F(RecordingEngine, MonoRecordsTheMixOfBothDirections) {
    ASSERT_TRUE(start("mono.wav", false));
    const int port = sipstack::FakeStack::kRecorderPortBase + fake_->recorders.begin()->first;
    EXPECT_EQ(fake_->port_links, (std::vector<std::pair<int, int>>{{kCallSlot, port}, {0, port}}));
    EXPECT_EQ(record().recording_path, (folder_ / "mono.wav").string());
    EXPECT_FALSE(record().local_leg_path);
    talk(1.5);

    EXPECT_EQ(stop(), (folder_ / "mono.wav").string());
    EXPECT_TRUE(fake_->recorders.empty());
    const Wav wav = read_wav(folder_ / "mono.wav");
    EXPECT_EQ(wav.channels, 1);
    ASSERT_EQ(wav.frames(), 24000u);
    EXPECT_EQ(wav.at(12345, 0), kMic + kRemote);
    EXPECT_EQ(app_->states, (std::vector<std::string>{state(true), state(false)}));
}

TEST_F(RecordingEngine, StereoMergesTheLegsOnceAndStoppingTwiceGivesThePathAgain) {
    ASSERT_TRUE(start("call.wav", true));
    ASSERT_EQ(fake_->recorders.size(), 2u);
    const int local_port = sipstack::FakeStack::kRecorderPortBase + fake_->recorders.begin()->first;
    const int remote_port = sipstack::FakeStack::kRecorderPortBase + fake_->recorders.rbegin()->first;
    EXPECT_EQ(fake_->port_links, (std::vector<std::pair<int, int>>{{0, local_port}, {kCallSlot, remote_port}}));
    EXPECT_EQ(record().local_leg_path, (folder_ / "call_local.wav").string());
    EXPECT_EQ(record().remote_leg_path, (folder_ / "call_remote.wav").string());
    talk(1);

    const std::string target = (folder_ / "call.wav").string();
    EXPECT_EQ(stop(), target);
    EXPECT_EQ(stop(), target);
    EXPECT_FALSE(fs::exists(folder_ / "call_local.wav"));
    EXPECT_FALSE(fs::exists(folder_ / "call_remote.wav"));
    const Wav wav = read_wav(target);
    ASSERT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.frames(), 16000u);
    EXPECT_EQ(wav.at(100, 0), kMic);
    EXPECT_EQ(wav.at(100, 1), kRemote);
    EXPECT_EQ(app_->states, (std::vector<std::string>{state(true), state(false)}));
    EXPECT_EQ(record().recording_path, target);  // kept for the history row
}

TEST_F(RecordingEngine, StartWhileStereoRunsMergesTheRunningRecordingFirst) {
    ASSERT_TRUE(start("first.wav", true));
    talk(0.5);
    ASSERT_TRUE(start("second.wav", true));
    EXPECT_EQ(read_wav(folder_ / "first.wav").channels, 2);
    EXPECT_FALSE(fs::exists(folder_ / "first_local.wav"));
    EXPECT_EQ(fake_->destroyed_recorders.size(), 2u);
    talk(0.5);
    EXPECT_EQ(stop(), (folder_ / "second.wav").string());
    EXPECT_EQ(read_wav(folder_ / "second.wav").frames(), 8000u);
    EXPECT_EQ(app_->states, (std::vector<std::string>{state(true), state(true), state(false)}));
}

TEST_F(RecordingEngine, NeverWritesOverAFile) {
    std::ofstream(folder_ / "old.wav") << "old";
    std::ofstream(folder_ / "taken_remote.wav") << "old leg";
    EXPECT_EQ(start("old.wav", false).message(),
              "invalid argument: recording file already exists: " + (folder_ / "old.wav").string());
    EXPECT_EQ(start("taken.wav", true).message(),
              "invalid argument: recording file already exists: " + (folder_ / "taken_remote.wav").string());
    EXPECT_TRUE(fake_->recorders.empty());
    EXPECT_FALSE(fs::exists(folder_ / "taken_local.wav"));

    // The same name again while it records: refused, and the running recording goes on.
    ASSERT_TRUE(start("run.wav", true));
    EXPECT_FALSE(start("run.wav", true));
    EXPECT_FALSE(start("run.wav", false));  // the running legs' merge target
    EXPECT_EQ(fake_->recorders.size(), 2u);
    EXPECT_EQ(record().recording_path, (folder_ / "run.wav").string());
    EXPECT_EQ(contents(folder_ / "old.wav"), "old");
}

TEST_F(RecordingEngine, RefusedStartsLeaveNoRecorderAndNoFile) {
    EXPECT_EQ(start("../escape.wav", false).message(), "path traversal not allowed");
    EXPECT_EQ(start((tmp_.path() / "outside.wav").string(), false).message(),
              "path must be inside recordings directory");
    EXPECT_EQ(start("notes.txt", false).message(), "only .wav or .mp3 files are allowed");
    ASSERT_EQ(::symlink((tmp_.path() / "outside.wav").c_str(), (folder_ / "dangling.wav").c_str()), 0);
    EXPECT_EQ(start("dangling.wav", false).message(), "symlinks are not allowed");
    EXPECT_EQ(sip::start_recording_command(*app_, engine_.get(), "nope", "x.wav", false).message(),
              "call nope not found");
    EXPECT_EQ(sip::start_recording_command(*app_, nullptr, call_id_, "x.wav", false).message(),
              "engine not initialized");
    // The recorder refuses what it cannot write: it writes WAV only.
    EXPECT_EQ(start("x.mp3", false).message(), "pjsua returned error 70012");

    fake_->create_recorder_check = [](const std::string& path) {
        return path.ends_with("_remote.wav") ? sipstack::kENoMem : sipstack::kSuccess;
    };
    EXPECT_EQ(start("half.wav", true).message(), "pjsua returned error 70007");
    EXPECT_FALSE(fs::exists(folder_ / "half_local.wav"));

    fake_->calls[kPjCall].bridge_port = -1;
    EXPECT_EQ(start("silent.wav", false).message(), "invalid argument: call has no media");

    EXPECT_TRUE(fake_->recorders.empty());
    EXPECT_FALSE(fs::exists(tmp_.path() / "outside.wav"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"dangling.wav"});
    EXPECT_TRUE(app_->states.empty());
    EXPECT_EQ(stop(), std::nullopt);  // never recorded: nothing, and no event
    EXPECT_TRUE(app_->states.empty());
}

TEST_F(RecordingEngine, AFailedMergeAtStopKeepsBothLegsAndNamesTheMicrophoneLeg) {
    ASSERT_TRUE(start("late.wav", true));
    talk(0.2);
    std::ofstream(folder_ / "late.wav") << "appeared meanwhile";
    EXPECT_EQ(stop(), (folder_ / "late_local.wav").string());
    EXPECT_EQ(read_wav(folder_ / "late_local.wav").frames(), 3200u);
    EXPECT_EQ(read_wav(folder_ / "late_remote.wav").frames(), 3200u);
    EXPECT_EQ(contents(folder_ / "late.wav"), "appeared meanwhile");
}

TEST(RecordingCommands, PathIsCheckedBeforeTheCall) {
    testsupport::TempDir tmp;
    testsupport::HeadlessProcess host({tmp.path()});
    EXPECT_EQ(host.request("sip_start_recording", {{"callId", "c1"}, {"path", "../x.wav"}})["err"],
              "path traversal not allowed");
    EXPECT_EQ(host.request("sip_start_recording", {{"callId", "c1"}, {"path", "x.wav"}, {"stereo", true}})["err"],
              "call c1 not found");
    EXPECT_EQ(host.request("sip_stop_recording", {{"callId", "c1"}})["err"], "call c1 not found");
    EXPECT_EQ(host.finish(), 0);
}
