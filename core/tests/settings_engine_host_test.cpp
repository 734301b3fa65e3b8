// Settings the engine takes from the store, through the headless host: the
// RTP port range a call's media binds inside (a sipp peer answers with the
// test's own socket as its media, so the packets' source port is seen), and
// the sound devices stored by name, resolved at start and on every write
// (ALSA devices of the test's own configuration, listed by PortAudio).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/kamailio.h"
#include "support/silent_registrar.h"
#include "support/sipp.h"
#include "support/sipp_scenarios.h"
#include "support/stun_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::SilentRegistrar;
using testsupport::Sipp;
using testsupport::scenario;
using testsupport::send;

// A UDP socket on 127.0.0.1 that stands for the peer's media.
class MediaSink {
public:
    MediaSink() {
        fd_ = testsupport::bound_udp_socket(&port_);
        EXPECT_GE(fd_, 0);
    }
    ~MediaSink() { ::close(fd_); }
    MediaSink(const MediaSink&) = delete;
    MediaSink& operator=(const MediaSink&) = delete;
    std::uint16_t port() const { return port_; }

    // The source port of the next RTP packet (version 2, not RTCP); 0 when none came.
    std::uint16_t next_rtp_source(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            unsigned char packet[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &len);
            const bool rtp = n >= 12 && (packet[0] >> 6) == 2 && !(packet[1] >= 200 && packet[1] <= 204);
            if (rtp) return ntohs(from.sin_port);
        }
        return 0;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// sipp answers with the sink as its media and waits for our BYE.
std::string uas_with_media_at(std::uint16_t media_port) {
    const std::string sdp = fmt::format(
        "v=0\no=sipp 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio {} RTP/AVP 0\na=rtpmap:0 PCMU/8000\n",
        media_port);
    const std::string answer = "\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                               "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:bob@[local_ip]:[local_port]>\n"
                               "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp;
    const std::string bye_ok = "\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
                               "Content-Length: 0\n\n";
    return scenario("<recv request=\"INVITE\"/>\n" + send(answer, true) + "<recv request=\"ACK\"/>\n"
                    "<recv request=\"BYE\"/>\n" + send(bye_ok));
}

std::vector<std::string> log_messages(HeadlessProcess& host, const std::string& level) {
    std::vector<std::string> out;
    const json logs = host.request("get_logs");
    for (const auto& entry : logs["ok"])
        if (entry["level"] == level) out.push_back(entry["message"]);
    return out;
}

json set_setting(HeadlessProcess& host, const std::string& key, const std::string& value) {
    return host.request("set_setting", {{"key", key}, {"value", value}});
}

// An answer that succeeded (a refusal has no "ok", which reads as null).
::testing::AssertionResult succeeded(const json& answer) {
    if (answer.contains("ok") && !answer.contains("err")) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << answer.dump();
}

class RtpPortsHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<HeadlessProcess>(
            HeadlessProcess::Options{tmp_.path(), {"--sip-bind", "127.0.0.1", "--audio", "null:tone=440"}, {}});
        ASSERT_TRUE(succeeded(host_->request("sip_initialize")));
        json account = {{"id", "a1"},          {"displayName", "Alice"}, {"sipUser", "alice"},
                        {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"},  {"port", registrar_.port()}};
        ASSERT_TRUE(succeeded(host_->request("sip_register", {{"account", account}})));
        ASSERT_NE(registrar_.sender_port(), 0);
    }
    void TearDown() override {
        if (host_) EXPECT_EQ(host_->finish(), 0);
    }

    // One call to a sipp peer whose media is `sink`; the source port of our RTP.
    std::uint16_t call_source_port() {
        MediaSink sink;
        Sipp sipp(uas_with_media_at(sink.port()), Sipp::Transport::Udp);
        const json made = host_->request(
            "sip_make_call", {{"accountId", "a1"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", sipp.port())}});
        EXPECT_TRUE(made.contains("ok")) << made.dump();
        const std::uint16_t source = sink.next_rtp_source();
        EXPECT_NE(source, 0) << "no RTP reached the peer\n" << sipp.messages();
        EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", made.value("ok", "")}})["ok"], nullptr);
        EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
        return source;
    }

    testsupport::TempDir tmp_;
    SilentRegistrar registrar_;
    std::unique_ptr<HeadlessProcess> host_;
};

TEST_F(RtpPortsHostTest, ACallBindsInsideTheRangeSetJustBeforeIt) {
    // Two free pairs: each range holds exactly one even port and the one above it.
    const std::uint16_t first = testsupport::free_port_run(6);
    const std::uint16_t pair_a = first + (first & 1);
    const std::uint16_t pair_b = pair_a + 2;

    ASSERT_TRUE(succeeded(set_setting(*host_, "net.rtpMax", fmt::format("\"{}\"", pair_a + 1))));
    ASSERT_TRUE(succeeded(set_setting(*host_, "net.rtpMin", fmt::format("\"{}\"", pair_a))));
    EXPECT_EQ(call_source_port(), pair_a);

    // Moved while the engine runs: the next call takes the new range, a bare number as well as a JSON text.
    ASSERT_TRUE(succeeded(set_setting(*host_, "net.rtpMax", std::to_string(pair_b + 1))));
    ASSERT_TRUE(succeeded(set_setting(*host_, "net.rtpMin", std::to_string(pair_b))));
    EXPECT_EQ(call_source_port(), pair_b);
}

TEST_F(RtpPortsHostTest, ARangeThatIsNoRangeIsRefusedWhenWritten) {
    // The high end first: the low one is checked against the default high end, 20000.
    ASSERT_TRUE(succeeded(set_setting(*host_, "net.rtpMax", "\"30010\"")));
    ASSERT_TRUE(succeeded(set_setting(*host_, "net.rtpMin", "\"30000\"")));
    struct Case {
        const char* key;
        const char* value;
        const char* refusal;
    };
    const Case cases[] = {
        {"net.rtpMin", "\"30020\"", "RTP port range 30020 to 30010 is inverted: the lowest port must not be above the highest"},
        {"net.rtpMax", "\"29000\"", "RTP port range 30000 to 29000 is inverted: the lowest port must not be above the highest"},
        {"net.rtpMin", "\"30010\"", "RTP port range 30010 to 30010 is empty: it must hold an even port and the one after it"},
        {"net.rtpMin", "\"30009\"", "RTP port range 30009 to 30010 is empty: it must hold an even port and the one after it"},
        {"net.rtpMin", "\"\"", "RTP port '' is not valid: it must be a number from 1024 to 65535"},
        {"net.rtpMax", "\"70000\"", "RTP port '70000' is not valid: it must be a number from 1024 to 65535"},
        {"net.rtpMax", "\"2e4\"", "RTP port '2e4' is not valid: it must be a number from 1024 to 65535"},
        {"net.rtpMin", "\"80\"", "RTP port '80' is not valid: it must be a number from 1024 to 65535"},
    };
    for (const Case& c : cases) EXPECT_EQ(set_setting(*host_, c.key, c.value)["err"], c.refusal) << c.key << " " << c.value;
    // Nothing refused was stored.
    EXPECT_EQ(host_->request("get_setting", {{"key", "net.rtpMin"}})["ok"], "\"30000\"");
    EXPECT_EQ(host_->request("get_setting", {{"key", "net.rtpMax"}})["ok"], "\"30010\"");
    // The smallest range is one pair; an import moving the whole range is checked as the pair it writes.
    EXPECT_TRUE(succeeded(set_setting(*host_, "net.rtpMin", "\"30008\"")));
    host_->request("import_data", {{"data", {{"settings", {{"net.rtpMin", "\"20000\""}, {"net.rtpMax", "\"20100\""}}}}}});
    EXPECT_EQ(host_->request("get_setting", {{"key", "net.rtpMin"}})["ok"], "\"20000\"");
    EXPECT_EQ(host_->request("get_setting", {{"key", "net.rtpMax"}})["ok"], "\"20100\"");
    // An end the import refuses leaves the other checked against the stored one.
    host_->request("import_data", {{"data", {{"settings", {{"net.rtpMin", "\"30000\""}, {"net.rtpMax", "\"x\""}}}}}});
    EXPECT_EQ(host_->request("get_setting", {{"key", "net.rtpMin"}})["ok"], "\"20000\"");
}

// ---- sound devices by name --------------------------------------------------

class StoredDevicesHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two devices of our own besides whatever the machine has: ALSA's
        // null device under names PortAudio lists.
        std::ofstream(home_.path() / ".asoundrc") << "pcm.orl_headset_mic { type null }\n"
                                                     "pcm.orl_desk_speaker { type null }\n";
    }

    std::unique_ptr<HeadlessProcess> start_host() {
        return std::make_unique<HeadlessProcess>(HeadlessProcess::Options{
            home_.path(), {"--sip-bind", "127.0.0.1"}, {{"HOME", home_.path().string()}, {"JACK_NO_START_SERVER", "1"}}});
    }

    // The index of the listed device named `name`, or -1.
    static int device_index(const json& devices, const std::string& name) {
        for (const auto& d : devices)
            if (d["name"] == name) return d["id"];
        return -1;
    }

    testsupport::TempDir home_;
};

TEST_F(StoredDevicesHostTest, TheStoredNamesAreWhatTheEngineOpensAtStartAndOnEveryWrite) {
    auto host = start_host();
    // With the stack down nothing is opened, and the write answers so.
    const json before_start = set_setting(*host, "audio.input", "\"orl_headset_mic\"");
    ASSERT_TRUE(before_start.contains("ok")) << before_start.dump();
    EXPECT_EQ(before_start["ok"], nullptr);
    ASSERT_TRUE(succeeded(set_setting(*host, "audio.output", "\"orl_desk_speaker\"")));
    ASSERT_TRUE(succeeded(host->request("sip_initialize")));
    const json devices = host->request("audio_get_devices")["ok"];
    const int mic = device_index(devices, "orl_headset_mic");
    const int speaker = device_index(devices, "orl_desk_speaker");
    if (mic < 0 || speaker < 0) GTEST_SKIP() << "PortAudio lists no ALSA devices here: " << devices.dump();

    EXPECT_THAT(log_messages(*host, "INFO"),
                ::testing::IsSupersetOf(std::vector<std::string>{
                    "opening audio devices: input 'orl_headset_mic', output 'orl_desk_speaker'",
                    fmt::format("switch_snd_devs: cap -1 -> {}, play -2 -> {}", mic, speaker)}));
    EXPECT_EQ(host->request("audio_apply_devices")["ok"],
              json::parse(fmt::format(R"([{{"direction":"input","state":"resolved","name":"orl_headset_mic","deviceId":{}}},)"
                                      R"({{"direction":"output","state":"resolved","name":"orl_desk_speaker","deviceId":{}}}])",
                                      mic, speaker)));

    // A name that is gone falls back to the default device with its log line,
    // and the write itself answers it missing, so that the page can ask for another.
    const json choices = set_setting(*host, "audio.output", "\"USB Headset (unplugged)\"")["ok"];
    EXPECT_THAT(log_messages(*host, "WARN"),
                ::testing::Contains("audio output device 'USB Headset (unplugged)' is not there; using the default device"));
    EXPECT_THAT(log_messages(*host, "INFO"),
                ::testing::Contains(fmt::format("switch_snd_devs: cap {} -> {}, play {} -> -2", mic, mic, speaker)));
    EXPECT_EQ(choices, host->request("audio_apply_devices")["ok"]);
    EXPECT_EQ(choices[1]["state"], "missing");
    EXPECT_EQ(choices[1]["name"], "USB Headset (unplugged)");
    EXPECT_EQ(choices[1]["deviceId"], nullptr);

    // An index of the earlier form is read, and stored again as its device's name.
    ASSERT_TRUE(succeeded(set_setting(*host, "audio.output", fmt::format("\"{}\"", speaker))));
    EXPECT_EQ(host->request("get_setting", {{"key", "audio.output"}})["ok"], "\"orl_desk_speaker\"");
    EXPECT_EQ(host->request("audio_apply_devices")["ok"][1]["state"], "resolved");
    EXPECT_EQ(host->finish(), 0);
}

// The sound of a call to a sipp peer reaches the speaker stored by name: an
// ALSA device of the test's that writes what it plays into a file.
TEST_F(StoredDevicesHostTest, ACallSoundsOnTheSpeakerStoredByName) {
    const auto played = home_.path() / "played.raw";
    std::ofstream(home_.path() / ".asoundrc", std::ios::app)
        << fmt::format("pcm.orl_recording_speaker {{ type file slave.pcm \"null\" file \"{}\" format \"raw\" }}\n",
                       played.string());
    auto host = start_host();
    ASSERT_TRUE(succeeded(set_setting(*host, "audio.output", "\"orl_recording_speaker\"")));
    ASSERT_TRUE(succeeded(host->request("sip_initialize")));
    if (device_index(host->request("audio_get_devices")["ok"], "orl_recording_speaker") < 0)
        GTEST_SKIP() << "PortAudio lists no ALSA devices here";
    SilentRegistrar registrar;
    json account = {{"id", "a1"},          {"displayName", "Alice"}, {"sipUser", "alice"},
                    {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"},  {"port", registrar.port()}};
    ASSERT_TRUE(succeeded(host->request("sip_register", {{"account", account}})));
    ASSERT_NE(registrar.sender_port(), 0);
    std::error_code ec;
    const auto before = std::filesystem::exists(played) ? std::filesystem::file_size(played, ec) : 0;

    const std::string answer = "\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
                               "[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:bob@[local_ip]:[local_port]>\n"
                               "Content-Type: application/sdp\nContent-Length: [len]\n\n" + std::string(testsupport::kSippSdp);
    const std::string bye_ok = "\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
                               "Content-Length: 0\n\n";
    Sipp sipp(scenario("<recv request=\"INVITE\"/>\n" + send(answer, true) +
                       "<recv request=\"ACK\"><action><exec play_pcap_audio=\"/usr/share/sip-tester/g711a.pcap\"/>"
                       "</action></recv>\n<recv request=\"BYE\"/>\n" + send(bye_ok)),
              Sipp::Transport::Udp);
    const json made = host->request(
        "sip_make_call", {{"accountId", "a1"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", sipp.port())}});
    ASSERT_TRUE(succeeded(made));
    (void)testsupport::wait_until("the call's sound at the speaker", 10s, [&] {
        return std::filesystem::exists(played) && std::filesystem::file_size(played, ec) >= before + 16000;
    }, 100ms);
    EXPECT_GE(std::filesystem::file_size(played, ec), before + 16000) << "the call's sound never reached the speaker";
    EXPECT_TRUE(succeeded(host->request("sip_hangup_call", {{"callId", made["ok"]}})));
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    EXPECT_EQ(host->finish(), 0);
}

}  // namespace
