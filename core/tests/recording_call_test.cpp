// Recording real calls: the host calls a sipp peer that plays sipp's G.711
// sample, with the null sound device as our microphone, and the recordings
// are read back from the recordings folder.

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "support/headless_process.h"
#include "support/kamailio.h"
#include "support/sipp.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::Kamailio;
using testsupport::Sipp;

constexpr double kMicrophoneTone = 440.0;

// sipp answers with PCMA, plays its sample once the call is up, and waits for our BYE.
std::string uas_playing_sample() {
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="plays the G.711 sample">
<recv request="INVITE" rrs="true"/>
<send><![CDATA[
SIP/2.0 180 Ringing
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>
Content-Length: 0

]]></send>
<send retrans="500"><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=sipp 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 8
a=rtpmap:8 PCMA/8000
]]></send>
<recv request="ACK"/>
<nop><action><exec play_pcap_audio="/usr/share/sip-tester/g711a.pcap"/></action></nop>
<recv request="BYE"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
</scenario>
)";
}

struct Channels {
    int rate = 0;
    std::vector<std::vector<double>> data;  // per channel
};

Channels read_channels(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<double> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_double(file, interleaved.data(), info.frames);
    sf_close(file);
    Channels out{info.samplerate, std::vector<std::vector<double>>(info.channels)};
    for (std::size_t i = 0; i < interleaved.size(); ++i) out.data[i % info.channels].push_back(interleaved[i]);
    return out;
}

double rms(const std::vector<double>& x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// The RMS of the loudest tenth of a second: speech has pauses, and which two
// seconds of the sample a recording holds depends on when it started, while
// a silent recording has no loud stretch anywhere.
double loudest_rms(const std::vector<double>& x, int rate) {
    const std::size_t window = static_cast<std::size_t>(rate) / 10;
    double loudest = 0;
    for (std::size_t start = 0; start + window <= x.size(); start += window / 2) {
        loudest = std::max(loudest, rms({x.begin() + static_cast<std::ptrdiff_t>(start),
                                         x.begin() + static_cast<std::ptrdiff_t>(start + window)}));
    }
    return loudest;
}

// How much of the signal is a sine of `hz` (any phase): the correlation of
// the signal with the best-fitting sine, from 0 (none of it) to 1 (all of it).
double tone_correlation(const std::vector<double>& x, int rate, double hz) {
    double c = 0, s = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        c += x[i] * std::cos(phase);
        s += x[i] * std::sin(phase);
    }
    const double energy = rms(x) * rms(x) * static_cast<double>(x.size());
    return energy == 0 ? 0 : std::sqrt(2 * (c * c + s * s) / static_cast<double>(x.size()) / energy);
}

// sipp plays a capture through a raw socket.
bool can_play_captures() {
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_UDP);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

class RecordingCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registrar_ = std::make_unique<Kamailio>(); }
    static void TearDownTestSuite() { registrar_.reset(); }
    void SetUp() override {
        if (!can_play_captures()) GTEST_SKIP() << "sipp needs CAP_NET_RAW to play its capture";
    }

    // A registered host with a call to sipp that is up; the call's id.
    std::string call_up(const std::string& audio) {
        host_ = std::make_unique<HeadlessProcess>(
            HeadlessProcess::Options{home_.path(), {"--sip-bind", "127.0.0.1", "--audio", audio}, {}});
        sipp_ = std::make_unique<Sipp>(uas_playing_sample(), Sipp::Transport::Udp);
        const json account = {{"id", "a"},         {"displayName", "Alice"}, {"sipUser", "alice"},
                              {"sipDomain", "127.0.0.1"}, {"sipPassword", "alicepw"}, {"transport", "UDP"},
                              {"port", registrar_->udp_port()}};
        EXPECT_EQ(host_->request("sip_register", {{"account", account}})["ok"], nullptr);
        auto reply = host_->request(
            "sip_make_call", {{"accountId", "a"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", sipp_->port())}});
        if (!reply.contains("ok")) {
            ADD_FAILURE() << reply.dump();
            return {};
        }
        const std::string call_id = reply["ok"];
        auto active = host_->wait_line(
            [&](const json& l) {
                return l.value("event", "") == "sip:call_state_changed" && l["payload"]["callId"] == call_id &&
                       l["payload"]["state"] == "active";
            },
            10s);
        EXPECT_TRUE(active) << sipp_->messages();
        return call_id;
    }

    std::string recordings() const { return (home_.path() / "com.zentavir.orlentic" / "recordings").string(); }

    static std::unique_ptr<Kamailio> registrar_;
    testsupport::TempDir home_;
    std::unique_ptr<HeadlessProcess> host_;
    std::unique_ptr<Sipp> sipp_;
};

std::unique_ptr<Kamailio> RecordingCallTest::registrar_;

}  // namespace

TEST_F(RecordingCallTest, MonoRecordsTheRemoteAudioAndTheHistoryRowNamesIt) {
    const std::string call_id = call_up("null");  // a silent microphone: what is heard is the remote party
    ASSERT_FALSE(call_id.empty());
    ASSERT_EQ(host_->request("sip_start_recording", {{"callId", call_id}, {"path", "mono.wav"}})["ok"], nullptr);
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
    EXPECT_EQ(sipp_->wait(), 0) << sipp_->messages();

    const std::string path = recordings() + "/mono.wav";
    const auto history = host_->request("get_call_history")["ok"];
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["recordingPath"], path);
    const Channels wav = read_channels(path);
    ASSERT_EQ(wav.data.size(), 1u);
    EXPECT_EQ(wav.rate, 16000);
    EXPECT_GT(wav.data[0].size(), 16000u);
    RecordProperty("rms", std::to_string(rms(wav.data[0])));
    EXPECT_GT(loudest_rms(wav.data[0], wav.rate), 0.01) << "silence";  // about -40 dBFS
    EXPECT_EQ(host_->finish(), 0);
}

TEST_F(RecordingCallTest, StereoPutsTheMicrophoneLeftAndTheRemotePartyRight) {
    const std::string call_id = call_up(fmt::format("null:tone={}", kMicrophoneTone));
    ASSERT_FALSE(call_id.empty());
    ASSERT_EQ(host_->request("sip_start_recording", {{"callId", call_id}, {"path", "call.wav"}, {"stereo", true}})["ok"],
              nullptr);
    ASSERT_TRUE(host_->wait_event("sip:recording_state"));
    std::this_thread::sleep_for(2s);
    const std::string path = recordings() + "/call.wav";
    EXPECT_EQ(host_->request("sip_stop_recording", {{"callId", call_id}})["ok"], path);
    EXPECT_EQ(host_->request("sip_stop_recording", {{"callId", call_id}})["ok"], path);
    ASSERT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
    EXPECT_EQ(sipp_->wait(), 0) << sipp_->messages();

    int stopped = 0;
    while (auto event = host_->wait_event("sip:recording_state", 300ms)) {
        EXPECT_EQ((*event)["payload"]["recording"], false);
        ++stopped;
    }
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(std::filesystem::exists(recordings() + "/call_local.wav"));
    EXPECT_FALSE(std::filesystem::exists(recordings() + "/call_remote.wav"));

    const Channels wav = read_channels(path);
    ASSERT_EQ(wav.data.size(), 2u);
    EXPECT_EQ(wav.rate, 16000);
    const double left = tone_correlation(wav.data[0], wav.rate, kMicrophoneTone);
    const double right = tone_correlation(wav.data[1], wav.rate, kMicrophoneTone);
    RecordProperty("correlation_left", std::to_string(left));
    RecordProperty("correlation_right", std::to_string(right));
    RecordProperty("rms_right", std::to_string(rms(wav.data[1])));
    EXPECT_GT(left, 0.9) << "the microphone's tone on the left";
    EXPECT_LT(right, 0.2) << "no microphone on the right";
    EXPECT_GT(loudest_rms(wav.data[1], wav.rate), 0.01) << "the remote party on the right";
    EXPECT_EQ(host_->finish(), 0);
}
