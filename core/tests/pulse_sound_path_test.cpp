// The sound path on a desktop with a sound server: the engine's devices are
// a private PulseAudio server's sinks and sources, talked to natively. The
// device list keeps each device's id across hot-plugging, a call through the
// server is heard both ways without a thread that spins, a server that
// freezes holds up no call, and a server that goes away mid-call leaves the
// call its clock.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sip/media/conference_bridge.h"
#include "sip/media/sound_device.h"
#include "support/audio_ports.h"
#include "support/baresip.h"
#include "support/headless_process.h"
#include "support/pulse_server.h"
#include "support/silent_registrar.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::PulseClient;

constexpr double kMicrophoneTone = 440;
constexpr unsigned kFarTone = 700;
// A thread that polls spins a whole core; one that waits for the server's
// messages takes a few per cent of one. The bound leaves room for a loaded
// machine.
constexpr double kMostOfACorePerThread = 0.15;

struct ThreadTime {
    std::string name;
    long long ticks = 0;  // user and system time, in clock ticks
};

// Every thread of `pid` with the CPU time it has used so far.
std::map<int, ThreadTime> thread_times(pid_t pid) {
    std::map<int, ThreadTime> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::ifstream in(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        // Fields 3 to 15 of the line: utime and stime are its 14th and 15th.
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14) utime = std::stoll(field);
            if (n == 15) stime = std::stoll(field);
        }
        out[std::stoi(task.path().filename().string())] = {stat.substr(open + 1, close - open - 1), utime + stime};
    }
    return out;
}

// The busiest thread over `span`: its name and its share of one core.
std::pair<std::string, double> busiest_thread(pid_t pid, std::chrono::milliseconds span) {
    const auto before = thread_times(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const auto after = thread_times(pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::pair<std::string, double> busiest{"", 0};
    for (const auto& [tid, time] : after) {
        const auto was = before.find(tid);
        const long long used = time.ticks - (was == before.end() ? 0 : was->second.ticks);
        const double share = static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
        if (share > busiest.second) busiest = {time.name, share};
    }
    return busiest;
}

// id -> name of the listed devices, with "<" for a capture device and ">"
// for a playback one.
std::map<int, std::string> listed(const json& devices) {
    std::map<int, std::string> out;
    for (const auto& d : devices)
        out[d["id"].get<int>()] = std::string(d["inputCount"].get<int>() > 0 ? "<" : ">") + d["name"].get<std::string>();
    return out;
}

std::string module_of(const testsupport::PulseServer& server, const std::string& sink_name) {
    std::istringstream modules(server.pactl({"list", "short", "modules"}).value_or(""));
    for (std::string line; std::getline(modules, line);)
        if (line.find("sink_name=" + sink_name + " ") != std::string::npos ||
            line.ends_with("sink_name=" + sink_name))
            return line.substr(0, line.find('\t'));
    return "";
}

class PulseSoundPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server_.failure().empty()) GTEST_SKIP() << server_.failure();
    }

    std::unique_ptr<HeadlessProcess> start_host() {
        return std::make_unique<HeadlessProcess>(HeadlessProcess::Options{
            home_.path(), {"--sip-bind", "127.0.0.1"}, {{"PULSE_SERVER", server_.address()}}});
    }

    void register_account(HeadlessProcess& host, const testsupport::SilentRegistrar& registrar) {
        ASSERT_EQ(host.request("sip_initialize")["ok"], nullptr);
        const json account = {{"id", "a1"},          {"displayName", "Alice"}, {"sipUser", "alice"},
                              {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"},  {"port", registrar.port()}};
        ASSERT_EQ(host.request("sip_register", {{"account", account}})["ok"], nullptr);
    }

    // The answer, then its media.
    static bool wait_active(HeadlessProcess& host, const std::string& call_id) {
        for (int i = 0; i < 2; ++i)
            if (!host.wait_line(
                    [&](const json& l) {
                        return l.value("event", "") == "sip:call_state_changed" && l["payload"]["callId"] == call_id &&
                               l["payload"]["state"] == "active";
                    },
                    15s))
                return false;
        return true;
    }

    struct CallHeard {
        std::string thread;  // the busiest one in the call, and its share of a core
        double share = 0;
        testsupport::Pcm far_end;  // what the far end heard
        testsupport::Pcm speaker;  // what the server's sink `sink` played
    };

    // A call to a baresip that sends kFarTone, with the microphone fed
    // kMicrophoneTone and the speaker `sink` recorded, hung up after a few
    // seconds.
    void call_through_server(HeadlessProcess& host, const std::string& sink, CallHeard* heard) {
        const auto voice = home_.path() / "voice.wav";
        testsupport::write_tone_wav(voice, kMicrophoneTone, 60);
        PulseClient microphone(server_, {"paplay", "--device=micfeed", voice.string()});
        ASSERT_TRUE(microphone.running());
        testsupport::Baresip far({.tcp = false, .tone_hz = kFarTone});

        const auto made = host.request("sip_make_call", {{"accountId", "a1"}, {"destination", far.uri()}});
        ASSERT_TRUE(made.contains("ok")) << made.dump();
        const std::string call_id = made["ok"];
        ASSERT_TRUE(wait_active(host, call_id)) << far.log_text();
        const auto speaker_file = home_.path() / ("speaker-" + sink + ".wav");
        PulseClient speaker(server_, {"parec", "--device=" + sink + ".monitor", "--rate=16000", "--channels=1",
                                      "--format=s16le", "--file-format=wav", speaker_file.string()});
        std::this_thread::sleep_for(1s);
        std::tie(heard->thread, heard->share) = busiest_thread(host.pid(), 3s);
        speaker.stop();
        ASSERT_EQ(host.request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
        far.stop();
        microphone.stop();
        heard->far_end = testsupport::read_wav(far.heard_file());
        heard->speaker = testsupport::read_wav(speaker_file);
    }

    void expect_heard_both_ways(const CallHeard& call) {
        const auto [mic_share, mic_rms] = testsupport::tone_share(call.far_end, kMicrophoneTone);
        const auto [far_share, far_rms] = testsupport::tone_share(call.speaker, kFarTone);
        RecordProperty("far_end_heard", fmt::format("rms {:.0f}, the microphone's tone {:.2f}", mic_rms, mic_share));
        RecordProperty("speaker_played", fmt::format("rms {:.0f}, the far end's tone {:.2f}", far_rms, far_share));
        EXPECT_GT(mic_rms, 300) << "the far end heard nothing";
        EXPECT_GT(mic_share, 0.5) << "the far end did not hear the microphone";
        EXPECT_GT(far_rms, 300) << "the speaker played nothing";
        EXPECT_GT(far_share, 0.5) << "the speaker did not play the far end";
    }

    testsupport::PulseServer server_;
    testsupport::TempDir home_;
};

}  // namespace

TEST_F(PulseSoundPathTest, TheServersDevicesAreListedAndKeepTheirIdsAcrossHotPlugging) {
    auto host = start_host();
    ASSERT_EQ(host->request("sip_initialize")["ok"], nullptr);
    EXPECT_NE(host->stderr_text().find("sound devices: the PulseAudio server (pulseaudio"), std::string::npos)
        << host->stderr_text();
    // Sinks, then sources; a sink's monitor is no microphone.
    const std::map<int, std::string> first = {{0, ">Speaker"}, {1, ">Headset"}, {2, ">MicFeed"}, {3, "<Microphone"}};
    EXPECT_EQ(listed(host->request("audio_get_devices")["ok"]), first);

    // A device plugged in comes last; one unplugged leaves its id empty and
    // gets it back when it returns.
    const auto usb = server_.pactl({"load-module", "module-null-sink", "sink_name=usb", "sink_properties=device.description=USB"});
    ASSERT_TRUE(usb);
    const std::string headset = module_of(server_, "headset");
    ASSERT_FALSE(headset.empty());
    ASSERT_TRUE(server_.pactl({"unload-module", headset}));
    auto unplugged = first;
    unplugged.erase(1);
    unplugged[4] = ">USB";
    EXPECT_EQ(listed(host->request("audio_get_devices")["ok"]), unplugged);

    struct Case {
        const char* cmd;
        int device;
        bool ok;
    };
    for (const Case& c : {Case{"audio_set_output_device", 4, true}, Case{"audio_set_output_device", 1, false},
                          Case{"audio_set_output_device", 3, false}, Case{"audio_set_input_device", 0, false},
                          Case{"audio_set_input_device", 3, true}}) {
        const json answer = host->request(c.cmd, {{"deviceId", c.device}});
        if (c.ok)
            EXPECT_EQ(answer["ok"], nullptr) << c.cmd << " " << c.device << ": " << answer.dump();
        else
            EXPECT_EQ(answer["err"], "pjsua returned error 70004") << c.cmd << " " << c.device;
    }

    ASSERT_TRUE(server_.pactl(
        {"load-module", "module-null-sink", "sink_name=headset", "sink_properties=device.description=Headset"}));
    auto replugged = first;
    replugged[4] = ">USB";
    EXPECT_EQ(listed(host->request("audio_get_devices")["ok"]), replugged);
    EXPECT_EQ(host->finish(), 0);
}

TEST_F(PulseSoundPathTest, ACallThroughTheServerIsHeardBothWaysAndNoThreadSpins) {
    // Everything that takes part in the call lives in the private network;
    // the server is reached by its socket's path.
    testsupport::PrivateNetwork network;
    if (!network.ok()) GTEST_SKIP() << "needs root for a network namespace";
    testsupport::SilentRegistrar registrar;
    auto host = start_host();
    ASSERT_NO_FATAL_FAILURE(register_account(*host, registrar));
    // The speaker chosen is not the server's default: the choice reaches the stream.
    ASSERT_EQ(host->request("audio_set_output_device", {{"deviceId", 1}})["ok"], nullptr);

    CallHeard call;
    ASSERT_NO_FATAL_FAILURE(call_through_server(*host, "headset", &call));
    RecordProperty("busiest_thread", fmt::format("{} {:.1f} % of a core", call.thread, call.share * 100));
    EXPECT_LT(call.share, kMostOfACorePerThread) << "thread " << call.thread << " took " << call.share * 100
                                                 << " % of a core";
    expect_heard_both_ways(call);
    EXPECT_EQ(host->finish(), 0) << host->stderr_text();
}

// A server that stops answering (frozen, not gone: its socket still
// accepts) must not hold up a call's set-up on the thread that adds the
// call, answered or placed, the first or a later one: the call runs on the
// stand-in clock, sends its silence and hangs up as any other. Once the
// server wakes, the next call is heard through it.
TEST_F(PulseSoundPathTest, AFrozenServerHoldsUpNoCallAndIsHeardAgainOnceItWakes) {
    testsupport::PrivateNetwork network;
    if (!network.ok()) GTEST_SKIP() << "needs root for a network namespace";
    testsupport::SilentRegistrar registrar;
    auto host = start_host();
    ASSERT_NO_FATAL_FAILURE(register_account(*host, registrar));
    const std::string us = fmt::format("sip:alice@127.0.0.1:{}", registrar.sender_port());
    ASSERT_FALSE(listed(host->request("audio_get_devices")["ok"]).empty());

    ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{server_.pid()};
    // Waiting on the server took 2 s at least; the call itself takes a few
    // milliseconds on loopback.
    constexpr auto kSetUpBound = 1500ms;
    const auto state_is = [](const std::string& state, const std::string& call_id) {
        return [state, call_id](const json& l) {
            return l.value("event", "") == "sip:call_state_changed" && l["payload"]["callId"] == call_id &&
                   l["payload"]["state"] == state;
        };
    };
    // The call up and on the stand-in clock, then hung up.
    const auto frozen_call = [&](const std::string& call_id, std::chrono::steady_clock::time_point asked,
                                 const char* how) {
        const auto set_up = std::chrono::steady_clock::now() - asked;
        RecordProperty(fmt::format("{}_with_a_frozen_server_ms", how),
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(set_up).count()));
        EXPECT_LT(set_up, kSetUpBound) << how << ": the call's set-up waited on the frozen server";
        const auto sent = [&] {
            const json stats = host->request("sip_get_stream_stats", {{"callId", call_id}});
            return stats.contains("ok") ? stats["ok"].value("txPackets", 0LL) : -1LL;
        };
        const long long before = sent();
        const auto [thread, share] = busiest_thread(host->pid(), 2s);
        const long long after = sent();
        // 50 packets a second by the stand-in clock; the bound leaves room
        // for a loaded machine.
        EXPECT_GT(after - before, 60) << how << ": the call sends no media while the server is frozen";
        EXPECT_LT(share, kMostOfACorePerThread) << "thread " << thread << " took " << share * 100 << " % of a core";
        const auto hung_up = std::chrono::steady_clock::now();
        EXPECT_EQ(host->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
        EXPECT_TRUE(host->wait_line(state_is("ended", call_id), 5s));
        EXPECT_LT(std::chrono::steady_clock::now() - hung_up, kSetUpBound)
            << how << ": the hang-up waited on the frozen server";
    };
    {
        testsupport::Baresip caller({.tcp = false, .tone_hz = kFarTone, .dial = us});
        const auto incoming = host->wait_event("sip:incoming_call", 15s);
        ASSERT_TRUE(incoming) << caller.log_text();
        const std::string call_id = (*incoming)["payload"]["callId"];
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(host->request("sip_answer_call", {{"callId", call_id}}).contains("ok"));
        ASSERT_TRUE(host->wait_line(state_is("active", call_id), 15s)) << caller.log_text();
        frozen_call(call_id, asked, "answered");
    }
    // The devices rest one second after a call (a call within that second
    // would find them running); the next one opens them anew.
    std::this_thread::sleep_for(1500ms);
    {
        // The first call's wait on the server was given up and its
        // connection dropped; this one connects afresh, to no answer again.
        testsupport::Baresip far({.tcp = false, .tone_hz = kFarTone});
        const auto asked = std::chrono::steady_clock::now();
        const auto made = host->request("sip_make_call", {{"accountId", "a1"}, {"destination", far.uri()}});
        ASSERT_TRUE(made.contains("ok")) << made.dump();
        const std::string call_id = made["ok"];
        ASSERT_TRUE(wait_active(*host, call_id)) << far.log_text();
        frozen_call(call_id, asked, "placed");
    }

    ASSERT_EQ(::kill(server_.pid(), SIGCONT), 0);
    // The devices rest one second after the call; the next call opens them anew.
    std::this_thread::sleep_for(1500ms);
    CallHeard call;
    ASSERT_NO_FATAL_FAILURE(call_through_server(*host, "speaker", &call));
    expect_heard_both_ways(call);
    EXPECT_EQ(host->finish(), 0) << host->stderr_text();
}

// The window lists the devices, applies the stored ones and dials, one
// after the other. With a frozen server only the first of them waits on it:
// the others answer from the devices last known, so the stored ones are
// still found and the user is asked for none. Once the server answers the
// call's stream, it is asked again.
TEST_F(PulseSoundPathTest, AFrozenServerIsWaitedOnOnceBeforeADialFromTheWindow) {
    testsupport::PrivateNetwork network;
    if (!network.ok()) GTEST_SKIP() << "needs root for a network namespace";
    testsupport::SilentRegistrar registrar;
    auto host = start_host();
    ASSERT_EQ(host->request("set_setting", {{"key", "audio.input"}, {"value", "\"Microphone\""}})["ok"], nullptr);
    ASSERT_EQ(host->request("set_setting", {{"key", "audio.output"}, {"value", "\"Headset\""}})["ok"], nullptr);
    ASSERT_NO_FATAL_FAILURE(register_account(*host, registrar));
    const auto known = listed(host->request("audio_get_devices")["ok"]);
    ASSERT_EQ(known.count(3), 1u);
    testsupport::Baresip far({.tcp = false, .tone_hz = kFarTone});

    ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{server_.pid()};
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(listed(host->request("audio_get_devices")["ok"]), known);
    const json applied = host->request("audio_apply_devices");
    const json made = host->request("sip_make_call", {{"accountId", "a1"}, {"destination", far.uri()}});
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_EQ(::kill(server_.pid(), SIGCONT), 0);
    RecordProperty("list_apply_dial_with_a_frozen_server_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // One wait of 2 s on the server; each further one would add as much.
    EXPECT_LT(took, 3s) << "the devices' listing and applying waited on the frozen server more than once";
    ASSERT_TRUE(applied.contains("ok")) << applied.dump();
    for (const auto& choice : applied["ok"])
        EXPECT_EQ(choice["state"], "resolved") << applied.dump();
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const std::string call_id = made["ok"];
    ASSERT_TRUE(wait_active(*host, call_id)) << far.log_text();

    // The server woke within the call stream's bound and made its streams:
    // a sink plugged in since is listed at once.
    ASSERT_TRUE(server_.pactl({"load-module", "module-null-sink", "sink_name=usb", "sink_properties=device.description=USB"}));
    EXPECT_TRUE(testsupport::wait_until(
        "the new sink to be listed", 3s,
        [&] { return listed(host->request("audio_get_devices")["ok"]).count(4) == 1; }, 100ms))
        << host->stderr_text();
    EXPECT_EQ(host->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
    EXPECT_EQ(host->finish(), 0) << host->stderr_text();
}

// A server that freezes stops asking for the call's sound, and one that
// restarts (or crashes) ends the streams; the bridge's clock must not stop
// with them, or the call would send and play nothing more.
TEST_F(PulseSoundPathTest, AServerThatGoesAwayMidCallLeavesTheCallItsClock) {
    ::setenv("PULSE_SERVER", server_.address().c_str(), 1);
    media::ConferenceBridge bridge;
    auto sound = std::make_shared<media::SoundPort>();
    ASSERT_EQ(bridge.add_port_at(0, sound), media::kSuccess);
    media::SoundDevices devices(bridge, sound);
    ASSERT_EQ(devices.init(media::AudioChoice{}, 0, false), media::kSuccess);
    ::unsetenv("PULSE_SERVER");
    ASSERT_EQ(devices.open(-1, -2), media::kSuccess);
    media::AudioDevInfo first{};
    ASSERT_EQ(devices.info(0, &first), media::kSuccess);
    EXPECT_EQ(first.name, "Speaker") << "the server's devices, not PortAudio's";

    auto call = std::make_shared<testsupport::ProbePort>();
    const int slot = bridge.add_port(call);
    ASSERT_GE(slot, 0);
    call->wait_until([](const auto& s) { return s.size() >= media::kBridgeClockRate / 2; }, 5s);
    ASSERT_GE(call->samples().size(), media::kBridgeClockRate / 2) << "the server's clock ticks the bridge";

    // Frozen: the server asks for nothing more, and the stand-in clock
    // carries the call from half a second on, until the server wakes.
    const auto ticks_on = [&](const char* what) {
        const auto before = call->samples().size();
        std::this_thread::sleep_for(1s);
        const auto got = call->samples().size() - before;
        EXPECT_GT(got, media::kBridgeClockRate / 2) << "the clock stopped " << what;
        EXPECT_LT(got, media::kBridgeClockRate * 3 / 2) << "two clocks tick the call " << what;
    };
    ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(800ms);
    ticks_on("while the server is frozen");
    ASSERT_EQ(::kill(server_.pid(), SIGCONT), 0);
    std::this_thread::sleep_for(300ms);
    ticks_on("once the server woke");

    server_.kill_hard();
    std::this_thread::sleep_for(300ms);
    ticks_on("with the server");
    EXPECT_TRUE(devices.running());
    ASSERT_EQ(bridge.remove_port(slot), media::kSuccess);
    devices.shutdown();
}

// A server that restarts is talked to again at the next listing; one gone
// for good leaves the listing to what else there is, so the next call is
// not planned on devices nothing can open.
TEST_F(PulseSoundPathTest, AServerThatRestartsIsReconnectedAndOneGoneForGoodIsLeft) {
    ::setenv("PULSE_SERVER", server_.address().c_str(), 1);
    media::ConferenceBridge bridge;
    auto sound = std::make_shared<media::SoundPort>();
    ASSERT_EQ(bridge.add_port_at(0, sound), media::kSuccess);
    media::SoundDevices devices(bridge, sound);
    ASSERT_EQ(devices.init(media::AudioChoice{}, 0, false), media::kSuccess);
    const auto listed = [&devices] {
        std::vector<std::string> names;
        for (unsigned i = 0; i < devices.count(); ++i) {
            media::AudioDevInfo info{};
            if (devices.info(i, &info) == media::kSuccess) names.push_back(info.name);
        }
        return names;
    };
    const auto lists_speaker = [&] {
        const auto names = listed();
        return std::find(names.begin(), names.end(), "Speaker") != names.end();
    };
    ASSERT_TRUE(lists_speaker());

    server_.kill_hard();
    testsupport::PulseServer restarted;
    if (!restarted.failure().empty()) GTEST_SKIP() << restarted.failure();
    ::setenv("PULSE_SERVER", restarted.address().c_str(), 1);
    ASSERT_EQ(devices.refresh(), media::kSuccess);
    EXPECT_TRUE(lists_speaker()) << "the restarted server is connected to";

    // Gone while a listing waits on it (frozen first, so that the listing
    // is still waiting): the listing ends then, and keeps none of its devices.
    ASSERT_EQ(::kill(restarted.pid(), SIGSTOP), 0);
    const auto asked = std::chrono::steady_clock::now();
    std::thread listing([&devices] { EXPECT_EQ(devices.refresh(), media::kSuccess); });
    std::this_thread::sleep_for(300ms);
    restarted.kill_hard();
    listing.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms) << "the listing waited out its bound on a server gone";
    ::unsetenv("PULSE_SERVER");
    EXPECT_FALSE(lists_speaker()) << "a server gone for good is still the backend";
    // PortAudio's devices, or the null device: something a call can open.
    EXPECT_FALSE(listed().empty()) << "only the gone server's devices are known";
    // The next call opens what is there instead.
    EXPECT_EQ(devices.open(-1, -2), media::kSuccess);
    devices.shutdown();
}

// The bridge's side of a frozen server: the call is clocked at once and
// throughout; streams the server makes only after the call ended are ended
// there rather than kept; and neither a call nor closing the devices waits
// on a listing or a choice that waits on the server.
TEST_F(PulseSoundPathTest, AFrozenServerLeavesTheCallItsClockAndKeepsNoStreamItMakesLate) {
    // Kept throughout: a connection dropped is made again to this server.
    ::setenv("PULSE_SERVER", server_.address().c_str(), 1);
    struct Unset {
        ~Unset() { ::unsetenv("PULSE_SERVER"); }
    } unset;
    media::ConferenceBridge bridge;
    auto sound = std::make_shared<media::SoundPort>();
    ASSERT_EQ(bridge.add_port_at(0, sound), media::kSuccess);
    media::SoundDevices devices(bridge, sound);
    ASSERT_EQ(devices.init(media::AudioChoice{}, 0, false), media::kSuccess);
    ASSERT_EQ(devices.open(-1, -2), media::kSuccess);
    const auto call_streams = [this] {
        const auto inputs = server_.pactl({"list", "short", "sink-inputs"});
        const auto outputs = server_.pactl({"list", "short", "source-outputs"});
        return inputs && outputs ? std::count(inputs->begin(), inputs->end(), '\n') +
                                       std::count(outputs->begin(), outputs->end(), '\n')
                                 : -1;
    };
    // The server's own (the microphone's remapping reads the feed's monitor).
    const auto own_streams = call_streams();
    ASSERT_GE(own_streams, 0);

    ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{server_.pid()};
    auto call = std::make_shared<testsupport::ProbePort>();
    const auto added = std::chrono::steady_clock::now();
    const int slot = bridge.add_port(call);
    ASSERT_GE(slot, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - added, 500ms) << "adding the call waited on the frozen server";
    call->wait_until([](const auto& s) { return s.size() >= media::kBridgeClockRate / 4; }, 5s);
    EXPECT_GE(call->samples().size(), media::kBridgeClockRate / 4) << "nothing clocks the call";
    // The call ends before the server has made its streams; the devices
    // close a second later, still before the server's answer is given up on.
    ASSERT_EQ(bridge.remove_port(slot), media::kSuccess);
    ASSERT_TRUE(testsupport::wait_until("the devices to rest", 3s, [&] { return !devices.running(); }, 20ms));
    ASSERT_EQ(::kill(server_.pid(), SIGCONT), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(call_streams(), own_streams) << "the server keeps the streams it made after the call ended";

    // A listing, and a choice of devices while they rest, wait on the frozen
    // server up to its bound; a call that comes meanwhile does not wait with
    // them, nor does closing the devices while one is out and the call's
    // stream is still being made.
    ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
    const std::pair<const char*, std::function<void()>> asks[] = {
        {"a choice", [&devices] { EXPECT_NE(devices.open(-1, -2), media::kSuccess); }},
        {"a listing", [&devices] { (void)devices.refresh(); }}};
    for (const auto& [what, ask] : asks) {
        if (&ask != &asks[0].second) {
            // The miss before keeps anything from waiting on the server for a
            // while, until it makes a call's streams again.
            ASSERT_EQ(::kill(server_.pid(), SIGCONT), 0);
            const int woken_slot = bridge.add_port(std::make_shared<testsupport::ProbePort>());
            ASSERT_TRUE(testsupport::wait_until("the server to make the call's streams", 3s,
                                                [&] { return call_streams() == own_streams + 2; }, 50ms));
            ASSERT_EQ(bridge.remove_port(woken_slot), media::kSuccess);
            ASSERT_EQ(::kill(server_.pid(), SIGSTOP), 0);
        }
        ASSERT_TRUE(testsupport::wait_until("the devices to rest", 3s, [&] { return !devices.running(); }, 20ms));
        std::chrono::steady_clock::duration asked_for{};
        std::thread asking([&asked_for, run = ask] {
            const auto t0 = std::chrono::steady_clock::now();
            run();
            asked_for = std::chrono::steady_clock::now() - t0;
        });
        std::this_thread::sleep_for(200ms);
        auto beside = std::make_shared<testsupport::ProbePort>();
        const auto added_beside = std::chrono::steady_clock::now();
        const int beside_slot = bridge.add_port(beside);
        EXPECT_LT(std::chrono::steady_clock::now() - added_beside, 500ms) << "the call waited on " << what;
        beside->wait_until([](const auto& s) { return s.size() >= media::kBridgeClockRate / 4; }, 5s);
        EXPECT_GE(beside->samples().size(), media::kBridgeClockRate / 4) << "nothing clocks the call beside " << what;
        if (&ask == &asks[std::size(asks) - 1].second) {
            const auto closing = std::chrono::steady_clock::now();
            devices.shutdown();
            EXPECT_LT(std::chrono::steady_clock::now() - closing, 500ms) << "closing waited on the frozen server";
        } else {
            ASSERT_EQ(bridge.remove_port(beside_slot), media::kSuccess);
        }
        asking.join();
        // Else nothing above was beside a wait on the server.
        EXPECT_GT(asked_for, 1s) << what << " did not wait on the frozen server";
    }
}
