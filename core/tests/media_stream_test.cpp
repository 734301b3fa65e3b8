// Two call streams in one process, on 127.0.0.1, with SDP offered and
// answered in memory: audio through every codec, telephone events, loss
// statistics through a lossy relay.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sip/media/audio_stream.h"
#include "sip/media/bridge_port.h"
#include "sip/media/codecs.h"
#include "sip/media/conference_bridge.h"
#include "sip/stack/libre_loop.h"
#include "sip/stack/libre_media.h"
#include "support/audio_ports.h"
#include "support/wait.h"

#include <re.h>

namespace {

using namespace std::chrono_literals;

using testsupport::frame_sounds;
using testsupport::judge_tone_frames;
using testsupport::ProbePort;
using testsupport::TonePort;

// Forwards UDP datagrams from one side to the other, dropping every tenth.
class LossyRelay {
public:
    explicit LossyRelay(std::uint16_t target_port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        target_ = addr;
        target_.sin_port = htons(target_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LossyRelay() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    void run() {
        std::uint8_t buf[2048];
        unsigned count = 0;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) continue;
            if (++count % 10 == 0) continue;
            ::sendto(fd_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&target_), sizeof target_);
        }
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in target_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The G.711 mu-law code of a sample (ITU-T G.711, as the codecs write it).
std::uint8_t g711_ulaw(std::int16_t pcm) {
    constexpr int kBias = 0x84, kClip = 32635;
    int v = pcm;
    const int sign = v < 0 ? 0x80 : 0;
    if (v < 0) v = -v;
    v = std::min(v, kClip) + kBias;
    int segment = 7;
    for (int mask = 0x4000; (v & mask) == 0 && segment > 0; mask >>= 1) --segment;
    const int mantissa = (v >> (segment + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (segment << 4) | mantissa));
}

std::string to_text(struct mbuf* mb) { return std::string(reinterpret_cast<char*>(mb->buf), mb->end); }

struct mbuf* from_text(const std::string& text) {
    struct mbuf* mb = mbuf_alloc(text.size());
    mbuf_write_str(mb, text.c_str());
    mb->pos = 0;
    return mb;
}

// A caller and a callee stream on one libre loop and one bridge.
class StreamPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        sipstack::MediaConfig config;
        config.echo_tail_ms = 0;
        config.noise_suppression = false;
        ASSERT_EQ(media_.init(config, "null"), sipstack::kSuccess);
        ASSERT_EQ(loop_.start(), sipstack::kSuccess);
    }
    void TearDown() override {
        (void)loop_.run([this] {
            a_.reset();
            b_.reset();
            sess_a_ = static_cast<struct sdp_session*>(mem_deref(sess_a_));
            sess_b_ = static_cast<struct sdp_session*>(mem_deref(sess_b_));
        });
        loop_.stop([] { re_cancel(); });
        media_.shutdown();
    }

    // The bridge and codecs the streams join: the engine's, unless a test has its own.
    virtual media::StreamContext stream_context() { return media_.streams(); }

    // Offer from A, answer from B; `relay_for_a` re-targets A's audio to a relay.
    void connect_streams(LossyRelay* (*make_relay)(std::uint16_t) = nullptr) {
        sipstack::Status status_a = -1, status_b = -1;
        ASSERT_EQ(loop_.run([&] {
            struct sa local;
            sa_set_str(&local, "127.0.0.1", 0);
            sdp_session_alloc(&sess_a_, &local);
            sdp_session_alloc(&sess_b_, &local);
            a_ = media::AudioStream::create(stream_context(), sess_a_, local, &status_a);
            b_ = media::AudioStream::create(stream_context(), sess_b_, local, &status_b);
            if (!a_ || !b_) return;
            struct mbuf* offer = nullptr;
            struct mbuf* answer = nullptr;
            sdp_encode(&offer, sess_a_, true);
            sdp_decode(sess_b_, offer, true);
            sdp_encode(&answer, sess_b_, false);
            std::string answer_text = to_text(answer);
            if (make_relay) {
                relay_.reset(make_relay(b_->local_port()));
                const std::string from = "m=audio " + std::to_string(b_->local_port());
                answer_text.replace(answer_text.find(from), from.size(), "m=audio " + std::to_string(relay_->port()));
            }
            struct mbuf* edited = from_text(answer_text);
            sdp_decode(sess_a_, edited, false);
            mem_deref(edited);
            mem_deref(offer);
            mem_deref(answer);
            status_a = a_->apply_negotiation();
            status_b = b_->apply_negotiation();
        }), sipstack::kSuccess);
        ASSERT_EQ(status_a, sipstack::kSuccess);
        ASSERT_EQ(status_b, sipstack::kSuccess);
    }

    // A new offer from A and B's answer, as a re-INVITE carries them;
    // `edit` changes the answer's text on its way to A.
    void renegotiate(void (*edit)(std::string&) = nullptr) {
        ASSERT_EQ(loop_.run([&] {
            struct mbuf* offer = nullptr;
            struct mbuf* answer = nullptr;
            sdp_encode(&offer, sess_a_, true);
            sdp_decode(sess_b_, offer, true);
            sdp_encode(&answer, sess_b_, false);
            std::string answer_text = to_text(answer);
            if (edit) edit(answer_text);
            struct mbuf* edited = from_text(answer_text);
            sdp_decode(sess_a_, edited, false);
            mem_deref(edited);
            mem_deref(offer);
            mem_deref(answer);
            (void)a_->apply_negotiation();
            (void)b_->apply_negotiation();
        }), sipstack::kSuccess);
    }

    sipstack::StreamStat stat_of(media::AudioStream& stream) {
        sipstack::StreamStat st;
        (void)loop_.run([&] { (void)stream.stat(&st); });
        return st;
    }

    sipstack::LibreMedia media_;
    sipstack::LibreLoop loop_;
    struct sdp_session* sess_a_ = nullptr;
    struct sdp_session* sess_b_ = nullptr;
    std::unique_ptr<media::AudioStream> a_, b_;
    std::unique_ptr<LossyRelay> relay_;
};

// Each codec on the path a call gives it (its rate and frame size, the
// resampling to and from the bridge's rate, RTP over loopback, the jitter
// buffer), on a bridge of the test's own that ticks once the far side has
// taken in the last tick's packet. The engine's clock, which on a busy
// machine runs late and then catches up in bursts, would leave frames
// silent, concealed and spliced: that judges the scheduler, not the codec.
class CodecToneTest : public StreamPairTest, public ::testing::WithParamInterface<const char*> {
protected:
    media::StreamContext stream_context() override { return {bridge_, codecs_}; }

    // One tick, then the loop's work for it and the packet it sent.
    void tick_in_step(std::uint32_t& sent) {
        bridge_.tick();
        ++sent;
        (void)testsupport::wait_until("the tick's packet", 2s, [&] { return stat_of(*b_).rx_packets >= sent; }, 1ms);
    }

    media::ConferenceBridge bridge_;
    media::CodecRegistry codecs_;
};

TEST_P(CodecToneTest, OneKilohertzToneArrivesIntact) {
    ASSERT_EQ(codecs_.set_priority("*", 0), sipstack::kSuccess);
    ASSERT_EQ(codecs_.set_priority(GetParam(), 200), sipstack::kSuccess);
    connect_streams();
    sipstack::StreamInfo info;
    ASSERT_EQ(loop_.run([&] { (void)a_->info(&info); }), sipstack::kSuccess);
    EXPECT_TRUE(std::string(GetParam()).starts_with(info.codec_name)) << info.codec_name;

    auto tone = std::make_shared<TonePort>(1000);
    auto probe = std::make_shared<ProbePort>();
    const int tone_slot = bridge_.add_port(tone);
    const int probe_slot = bridge_.add_port(probe);
    int slot_a = -1, slot_b = -1;
    ASSERT_EQ(loop_.run([&] {
        slot_a = a_->bridge_port();
        slot_b = b_->bridge_port();
    }), sipstack::kSuccess);
    ASSERT_GT(slot_a, 0);
    ASSERT_GT(slot_b, 0);
    ASSERT_EQ(bridge_.connect(tone_slot, slot_a), sipstack::kSuccess);
    ASSERT_EQ(bridge_.connect(slot_b, probe_slot), sipstack::kSuccess);

    // Judged after the first 700 ms (the codec, the resamplers and the
    // jitter buffer settling), over two seconds: nearly every frame that
    // sounds is the tone. A codec that mangles it (a wrong rate, a wrong
    // frame size, a broken decoder) leaves almost none clean; the few that
    // may not be are where the jitter buffer found its delay.
    constexpr std::size_t kSettled = media::kBridgeClockRate * 7 / 10;
    constexpr std::uint32_t kTicks = media::kFramesPerSecond * 27 / 10;
    std::uint32_t sent = 0;
    for (std::uint32_t i = 0; i < kTicks; ++i) tick_in_step(sent);
    const auto samples = probe->samples();
    const auto frames = judge_tone_frames(samples, kSettled, 1000);
    RecordProperty("sounding", std::to_string(frames.sounding));
    RecordProperty("clean", std::to_string(frames.clean));
    ASSERT_GE(frames.sounding, 80u) << "frames arrived: " << samples.size() / media::kBridgeFrameSamples;
    EXPECT_GE(frames.clean * 10, frames.sounding * 9) << frames.clean << " of " << frames.sounding << " frames clean";
    // The far end hears a loud tone.
    unsigned tx = 0, rx = 0;
    ASSERT_EQ(bridge_.signal_level(slot_b, &tx, &rx), sipstack::kSuccess);
    EXPECT_GT(rx, 60u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecToneTest,
                         ::testing::Values("opus/48000/2", "PCMU/8000/1", "PCMA/8000/1", "G722/8000/1", "GSM/8000/1", "G729/8000/1",
                                           "speex/8000/1", "speex/16000/1", "speex/32000/1", "L16/16000/1"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST_F(StreamPairTest, DtmfArrivesAsTelephoneEventsInOrder) {
    connect_streams();
    std::mutex mutex;
    std::string received;
    sipstack::Status bad = -1, good = -1;
    ASSERT_EQ(loop_.run([&] {
        b_->set_dtmf_handler([&](char digit) {
            std::lock_guard lock(mutex);
            received += digit;
        });
        bad = a_->send_dtmf("12x");
        good = a_->send_dtmf("12#*ABCD");
    }), sipstack::kSuccess);
    EXPECT_EQ(bad, sipstack::kEInvalidArg);
    EXPECT_EQ(good, sipstack::kSuccess);
    for (int i = 0; i < 60; ++i) {
        {
            std::lock_guard lock(mutex);
            if (received.size() >= 8) break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, "12#*ABCD");
}

// Telephone events run at the audio's clock (RFC 4733): on a wideband call
// each side offers and takes them at 16000 Hz, and digits go both ways.
TEST_F(StreamPairTest, DtmfGoesBothWaysAtAWidebandCodecsClock) {
    ASSERT_EQ(media_.set_codec_priority("*", 0), sipstack::kSuccess);
    ASSERT_EQ(media_.set_codec_priority("speex/16000", 200), sipstack::kSuccess);
    ASSERT_EQ(media_.set_codec_priority("PCMU", 100), sipstack::kSuccess);
    connect_streams();
    std::string offer;
    std::mutex mutex;
    std::string heard_by_a, heard_by_b;
    sipstack::Status a_sent = -1, b_sent = -1;
    sipstack::StreamInfo info;
    ASSERT_EQ(loop_.run([&] {
        struct mbuf* mb = nullptr;
        if (sdp_encode(&mb, sess_a_, true) == 0) offer = to_text(mb);
        mem_deref(mb);
        (void)a_->info(&info);
        a_->set_dtmf_handler([&](char digit) {
            std::lock_guard lock(mutex);
            heard_by_a += digit;
        });
        b_->set_dtmf_handler([&](char digit) {
            std::lock_guard lock(mutex);
            heard_by_b += digit;
        });
        a_sent = a_->send_dtmf("159#");
        b_sent = b_->send_dtmf("*260");
    }), sipstack::kSuccess);
    EXPECT_EQ(info.codec_name, "speex");
    EXPECT_EQ(info.clock_rate, 16000u);
    EXPECT_NE(offer.find(" telephone-event/16000\r\n"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=rtpmap:101 telephone-event/8000\r\n"), std::string::npos) << offer;
    ASSERT_EQ(a_sent, sipstack::kSuccess);
    ASSERT_EQ(b_sent, sipstack::kSuccess);
    for (int i = 0; i < 60; ++i) {
        {
            std::lock_guard lock(mutex);
            if (heard_by_a.size() >= 4 && heard_by_b.size() >= 4) break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard_by_b, "159#");
    EXPECT_EQ(heard_by_a, "*260");
}

TEST_F(StreamPairTest, RelayDroppingEveryTenthPacketShowsTenPercentLoss) {
    ASSERT_EQ(media_.set_codec_priority("*", 0), sipstack::kSuccess);
    ASSERT_EQ(media_.set_codec_priority("PCMU", 200), sipstack::kSuccess);
    connect_streams([](std::uint16_t target) { return new LossyRelay(target); });
    // A hundred packets sent through the relay, however long a busy machine takes over them.
    sipstack::StreamStat at_b, at_a;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(loop_.run([&] {
            (void)b_->stat(&at_b);
            (void)a_->stat(&at_a);
        }), sipstack::kSuccess);
    } while (at_b.rx_packets + at_b.rx_loss < 100 && std::chrono::steady_clock::now() < deadline);
    ASSERT_GT(at_b.rx_packets, 50u);
    const double loss = 100.0 * at_b.rx_loss / (at_b.rx_packets + at_b.rx_loss);
    RecordProperty("rx_loss_percent", std::to_string(loss));
    EXPECT_NEAR(loss, 10.0, 1.5) << at_a.tx_packets << " sent, " << at_b.rx_packets << " received, " << at_b.rx_loss << " lost";
    EXPECT_EQ(at_b.rx_bytes, at_b.rx_packets * 160);
    EXPECT_GT(at_a.tx_packets, at_b.rx_packets);
    EXPECT_EQ(at_a.rx_loss, 0u);  // the way back is direct
    // B's receiver reports tell A what it lost on the way.
    (void)testsupport::wait_until("a receiver report of the loss", 10s, [&] {
        at_a = stat_of(*a_);
        return at_a.tx_loss != 0;
    }, 100ms);
    at_b = stat_of(*b_);
    EXPECT_GT(at_a.tx_loss, 0u);
    EXPECT_LE(at_a.tx_loss, at_b.rx_loss);
}

// A peer that packs 40 ms of PCMU into each packet: our side still plays
// 20 ms a tick, at the right pitch.
TEST_F(StreamPairTest, FortyMillisecondPacketsFromThePeerPlayIntact) {
    ASSERT_EQ(media_.set_codec_priority("*", 0), sipstack::kSuccess);
    ASSERT_EQ(media_.set_codec_priority("PCMU", 200), sipstack::kSuccess);
    connect_streams();
    std::uint16_t port = 0;
    int slot_b = -1;
    ASSERT_EQ(loop_.run([&] {
        a_.reset();  // the peer below takes A's place
        port = b_->local_port();
        slot_b = b_->bridge_port();
    }), sipstack::kSuccess);
    auto probe = std::make_shared<ProbePort>();
    ASSERT_EQ(media_.link_ports(slot_b, media_.bridge().add_port(probe)), sipstack::kSuccess);

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    auto next = std::chrono::steady_clock::now();
    std::uint64_t n = 0;
    for (std::uint16_t seq = 0; seq < 30; ++seq) {
        std::vector<std::uint8_t> packet = {0x80, 0x00, static_cast<std::uint8_t>(seq >> 8),
                                            static_cast<std::uint8_t>(seq & 0xFF)};
        const std::uint32_t ts = seq * 320u, ssrc = 0x1234;
        for (int shift : {24, 16, 8, 0}) packet.push_back(static_cast<std::uint8_t>(ts >> shift));
        for (int shift : {24, 16, 8, 0}) packet.push_back(static_cast<std::uint8_t>(ssrc >> shift));
        for (int i = 0; i < 320; ++i, ++n)
            packet.push_back(g711_ulaw(static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 1000 * n / 8000))));
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        next += 40ms;
        std::this_thread::sleep_until(next);
    }
    ::close(fd);
    // The burst as the bridge played it, found by its sound: from its first
    // sounding frame to its last, once a tenth of a second of silence
    // follows (a busy machine's clock may be some ticks behind its end).
    // Judged from a fifth of a second in, the jitter buffer settled, to a
    // frame before its end, so that neither edge (a frame part tone, part
    // silence) is judged, however late the burst began.
    constexpr std::size_t kFrame = media::kBridgeFrameSamples;
    const auto span_of = [](const std::vector<std::int16_t>& s) {
        std::size_t first = s.size(), last = 0;
        for (std::size_t at = 0; at + kFrame <= s.size(); at += kFrame)
            if (frame_sounds(s, at)) {
                first = std::min(first, at);
                last = at;
            }
        return std::pair{first, last};
    };
    const auto samples = probe->wait_until(
        [&](const std::vector<std::int16_t>& s) {
            const auto [first, last] = span_of(s);
            return first < s.size() && s.size() >= last + 6 * kFrame;
        },
        10s);
    const auto [first, last] = span_of(samples);
    ASSERT_LT(first, samples.size()) << "no tone played";
    // 30 packets of 40 ms: more than a second of tone.
    ASSERT_GE(last - first, 50 * kFrame) << (last - first) / kFrame << " frames from the first sounding to the last";
    const std::vector<std::int16_t> part(samples.begin() + static_cast<std::ptrdiff_t>(first + 10 * kFrame),
                                         samples.begin() + static_cast<std::ptrdiff_t>(last));
    const auto frames = judge_tone_frames(part, 0, 1000);
    EXPECT_GE(frames.sounding, 10u);
    EXPECT_GE(frames.clean * 10, frames.sounding * 9) << frames.clean << " of " << frames.sounding << " frames clean";
}

// A re-INVITE that keeps Opus but asks for 60 ms packets at a lower
// bitrate: what A sends from then on is made for that, three frames a
// packet, not by the encoder of the first answer.
TEST_F(StreamPairTest, AReinviteThatKeepsOpusWithANewFormatRebuildsTheEncoder) {
    ASSERT_EQ(media_.set_codec_priority("*", 0), sipstack::kSuccess);
    ASSERT_EQ(media_.set_codec_priority("opus", 200), sipstack::kSuccess);
    connect_streams();
    int slot_a = -1;
    ASSERT_EQ(loop_.run([&] { slot_a = a_->bridge_port(); }), sipstack::kSuccess);
    auto tone = std::make_shared<TonePort>(1000);
    ASSERT_EQ(media_.link_ports(media_.bridge().add_port(tone), slot_a), sipstack::kSuccess);

    // Bytes a packet over the next `count` packets A sends.
    const auto bytes_per_packet = [&](std::uint32_t count) {
        const auto start = stat_of(*a_);
        sipstack::StreamStat now = start;
        (void)testsupport::wait_until("A's packets", 10s, [&] {
            now = stat_of(*a_);
            return now.tx_packets >= start.tx_packets + count;
        });
        return now.tx_packets == start.tx_packets
                   ? 0.0
                   : double(now.tx_bytes - start.tx_bytes) / double(now.tx_packets - start.tx_packets);
    };
    (void)bytes_per_packet(10);  // the encoder settled
    const double before = bytes_per_packet(25);
    ASSERT_GT(before, 0.0);
    renegotiate([](std::string& answer) {
        const auto fmtp = answer.find("useinbandfec=1");
        ASSERT_NE(fmtp, std::string::npos) << answer;
        answer.insert(fmtp, "maxaveragebitrate=16000;");
        answer.insert(answer.find("\r\n", fmtp) + 2, "a=ptime:60\r\n");
    });
    (void)bytes_per_packet(3);  // packets already on their way
    const double after = bytes_per_packet(15);
    sipstack::StreamInfo info;
    ASSERT_EQ(loop_.run([&] { (void)a_->info(&info); }), sipstack::kSuccess);
    EXPECT_EQ(info.codec_name, "opus");
    RecordProperty("before", std::to_string(before));
    RecordProperty("after", std::to_string(after));
    // Three 20 ms frames at half the bitrate: half as much again a packet.
    EXPECT_GT(after, before * 1.2) << before << " bytes a packet before, " << after << " after";
    EXPECT_LT(after, before * 2.5) << before << " bytes a packet before, " << after << " after";
}

// A peer that floods RTP far faster than it plays: what the playout buffer
// pushes out unplayed shows in the statistics (and so in the score, see
// QualityEstimateTest).
TEST_F(StreamPairTest, AFloodThePlayoutCannotHoldIsCountedAsDiscarded) {
    ASSERT_EQ(media_.set_codec_priority("*", 0), sipstack::kSuccess);
    ASSERT_EQ(media_.set_codec_priority("PCMU", 200), sipstack::kSuccess);
    connect_streams();
    std::uint16_t port = 0;
    ASSERT_EQ(loop_.run([&] {
        a_.reset();  // the flooding peer below takes A's place
        port = b_->local_port();
    }), sipstack::kSuccess);

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    constexpr std::uint16_t kSent = 2000;
    const auto flood_start = std::chrono::steady_clock::now();
    for (std::uint16_t seq = 0; seq < kSent; ++seq) {
        std::vector<std::uint8_t> packet = {0x80, 0x00, static_cast<std::uint8_t>(seq >> 8),
                                            static_cast<std::uint8_t>(seq & 0xFF)};
        const std::uint32_t ts = seq * 160u, ssrc = 0x4321;
        for (int shift : {24, 16, 8, 0}) packet.push_back(static_cast<std::uint8_t>(ts >> shift));
        for (int shift : {24, 16, 8, 0}) packet.push_back(static_cast<std::uint8_t>(ssrc >> shift));
        // A tone, not silence: silent frames beyond the target delay are
        // left out whole, which would let the playout swallow any flood.
        for (int i = 0; i < 160; ++i)
            packet.push_back(g711_ulaw(static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 1000 * i / 8000))));
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Ten packets a millisecond: far beyond the 50 a second that play,
        // and slow enough that the socket's buffer keeps up.
        if (seq % 10 == 9) std::this_thread::sleep_for(1ms);
    }
    ::close(fd);

    sipstack::StreamStat st = stat_of(*b_);
    (void)testsupport::wait_until("the flood's packets", 5s, [&] {
        st = stat_of(*b_);
        return st.rx_packets + st.rx_loss >= kSent;
    }, 50ms);
    const auto elapsed = std::chrono::steady_clock::now() - flood_start;
    ASSERT_GT(st.rx_packets, kSent / 2);
    // Only the buffer's 25 packets and what played can have been kept: 50
    // frames a second, half as many again while the playout shortens frames
    // to bring its delay down. The bound grows with how long a busy machine
    // stretched the flood, rather than assuming a few tenths of a second.
    const auto played = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() * 3 / 40 + 1);
    const std::uint64_t kept = st.rx_packets - std::min<std::uint64_t>(st.rx_discard, st.rx_packets);
    EXPECT_LE(kept, 26 + played + 10) << st.rx_packets << " received, " << st.rx_discard << " discarded in "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
    EXPECT_GT(st.rx_discard, 0u);
    EXPECT_LE(st.rx_discard, st.rx_packets);
}

TEST_F(StreamPairTest, HoldStopsTheHeldSideAndResumeKeepsTheSlot) {
    connect_streams();
    int slot_before = -1;
    ASSERT_EQ(loop_.run([&] {
        slot_before = a_->bridge_port();
        a_->set_local_direction(sipstack::MediaDir::Encoding);  // hold: sendonly
    }), sipstack::kSuccess);
    renegotiate();
    sipstack::MediaDir dir_a{}, dir_b{};
    ASSERT_EQ(loop_.run([&] {
        dir_a = a_->direction();
        dir_b = b_->direction();
    }), sipstack::kSuccess);
    EXPECT_EQ(dir_a, sipstack::MediaDir::Encoding);
    EXPECT_EQ(dir_b, sipstack::MediaDir::Decoding);
    std::this_thread::sleep_for(200ms);
    const auto b_held = stat_of(*b_).tx_packets;
    const auto a_held = stat_of(*a_).tx_packets;
    std::this_thread::sleep_for(400ms);
    EXPECT_LE(stat_of(*b_).tx_packets, b_held + 1);  // B no longer sends
    EXPECT_GT(stat_of(*a_).tx_packets, a_held + 10);  // A still does

    ASSERT_EQ(loop_.run([&] { a_->set_local_direction(sipstack::MediaDir::EncodingDecoding); }), sipstack::kSuccess);
    renegotiate();
    int slot_after = -1;
    ASSERT_EQ(loop_.run([&] {
        dir_a = a_->direction();
        slot_after = a_->bridge_port();
    }), sipstack::kSuccess);
    EXPECT_EQ(dir_a, sipstack::MediaDir::EncodingDecoding);
    EXPECT_EQ(slot_after, slot_before);
    const auto b_resumed = stat_of(*b_).tx_packets;
    std::this_thread::sleep_for(400ms);
    EXPECT_GT(stat_of(*b_).tx_packets, b_resumed + 10);
}

}  // namespace
