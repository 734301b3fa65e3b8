// The conference bridge, the codec list, the null clock and the quality
// estimate, each on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>

#include "api/engine_records.h"
#include "sip/audio_devices.h"
#include "sip/media/codecs.h"
#include "sip/media/conference_bridge.h"
#include "sip/media/signal_level.h"
#include "sip/media/sound_device.h"
#include "sip/stack/libre_media.h"
#include "support/temp_dir.h"

#include <sndfile.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;

// A port that sends a constant value (or nothing) and keeps the last frame it got.
class ConstantPort final : public media::BridgePort {
public:
    explicit ConstantPort(std::optional<std::int16_t> value, unsigned rate = media::kBridgeClockRate)
        : value_(value), rate_(rate) {}
    std::string name() const override { return "constant"; }
    unsigned clock_rate() const override { return rate_; }
    bool get_frame(std::span<std::int16_t> frame) override {
        if (!value_) return false;
        std::fill(frame.begin(), frame.end(), *value_);
        return true;
    }
    void put_frame(std::span<const std::int16_t> frame) override {
        std::lock_guard lock(mutex_);
        last_.assign(frame.begin(), frame.end());
    }
    std::vector<std::int16_t> last() {
        std::lock_guard lock(mutex_);
        return last_;
    }
    // The middle sample: clear of the resampler's start-up edge.
    std::int16_t heard() {
        auto l = last();
        return l.empty() ? 0 : l[l.size() / 2];
    }

private:
    std::optional<std::int16_t> value_;
    unsigned rate_;
    std::mutex mutex_;
    std::vector<std::int16_t> last_;
};

TEST(ConferenceBridgeTest, DirectedLinksGainsAndSaturation) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> links;  // among slots 1 (A = 1000), 2 (B = 30000), 3 (C silent)
        float a_rx = 1.0f, c_tx = 1.0f;
        std::int16_t c_hears, a_hears, b_hears;
    };
    const std::vector<Case> cases = {
        {"no links", {}, 1.0f, 1.0f, 0, 0, 0},
        {"A to C only", {{1, 3}}, 1.0f, 1.0f, 1000, 0, 0},
        {"A and B into C mix", {{1, 3}, {2, 3}}, 1.0f, 1.0f, 31000, 0, 0},
        {"A to B and back", {{1, 2}, {2, 1}}, 1.0f, 1.0f, 0, 30000, 1000},
        {"A's gain 0 mutes A", {{1, 3}, {1, 2}}, 0.0f, 1.0f, 0, 0, 0},
        {"A's gain 2 doubles it", {{1, 3}}, 2.0f, 1.0f, 2000, 0, 0},
        {"C's transmit gain saturates", {{1, 3}, {2, 3}}, 1.0f, 2.0f, 32767, 0, 0},
    };
    for (const auto& c : cases) {
        media::ConferenceBridge bridge;
        auto a = std::make_shared<ConstantPort>(1000);
        auto b = std::make_shared<ConstantPort>(30000);
        auto sink = std::make_shared<ConstantPort>(std::nullopt);
        ASSERT_EQ(bridge.add_port(a), 1);
        ASSERT_EQ(bridge.add_port(b), 2);
        ASSERT_EQ(bridge.add_port(sink), 3);
        for (auto [from, to] : c.links) ASSERT_EQ(bridge.connect(from, to), sipstack::kSuccess);
        ASSERT_EQ(bridge.adjust_rx_level(1, c.a_rx), sipstack::kSuccess);
        ASSERT_EQ(bridge.adjust_tx_level(3, c.c_tx), sipstack::kSuccess);
        bridge.tick();
        EXPECT_EQ(sink->heard(), c.c_hears) << c.name;
        EXPECT_EQ(a->heard(), c.a_hears) << c.name;
        EXPECT_EQ(b->heard(), c.b_hears) << c.name;
    }
}

TEST(ConferenceBridgeTest, RefusalsAndRemoval) {
    media::ConferenceBridge bridge(4);
    auto a = std::make_shared<ConstantPort>(1000);
    auto sink = std::make_shared<ConstantPort>(std::nullopt);
    ASSERT_EQ(bridge.add_port_at(0, a), sipstack::kSuccess);
    EXPECT_EQ(bridge.add_port_at(0, a), sipstack::kEBusy);
    ASSERT_EQ(bridge.add_port(sink), 1);
    EXPECT_EQ(bridge.adjust_rx_level(0, -0.1f), sipstack::kEInvalidArg);
    EXPECT_EQ(bridge.adjust_tx_level(0, -1.0f), sipstack::kEInvalidArg);
    EXPECT_EQ(bridge.adjust_rx_level(2, 1.0f), sipstack::kEInvalidArg);
    EXPECT_EQ(bridge.connect(0, 3), sipstack::kEInvalidArg);
    // A port is never its own sink: a party would hear itself.
    EXPECT_EQ(bridge.connect(0, 0), sipstack::kEInvalidArg);
    EXPECT_EQ(bridge.connect(1, 1), sipstack::kEInvalidArg);
    EXPECT_EQ(bridge.disconnect(0, 1), sipstack::kENotFound);
    ASSERT_EQ(bridge.connect(0, 1), sipstack::kSuccess);
    EXPECT_TRUE(bridge.connected(0, 1));
    EXPECT_FALSE(bridge.connected(1, 0));
    ASSERT_EQ(bridge.remove_port(1), sipstack::kSuccess);
    EXPECT_FALSE(bridge.connected(0, 1));
    // The freed slot comes back for the next port, without the old links.
    ASSERT_EQ(bridge.add_port(sink), 1);
    EXPECT_FALSE(bridge.connected(0, 1));
    EXPECT_EQ(bridge.remove_port(1), sipstack::kSuccess);
    EXPECT_EQ(bridge.remove_port(1), sipstack::kEInvalidArg);
}

TEST(ConferenceBridgeTest, SignalLevelsEachWay) {
    media::ConferenceBridge bridge;
    auto loud = std::make_shared<ConstantPort>(32767);
    auto quiet = std::make_shared<ConstantPort>(100);
    auto sink = std::make_shared<ConstantPort>(std::nullopt);
    const int l = bridge.add_port(loud), q = bridge.add_port(quiet), s = bridge.add_port(sink);
    ASSERT_EQ(bridge.connect(q, s), sipstack::kSuccess);
    bridge.tick();
    unsigned tx = 0, rx = 0;
    ASSERT_EQ(bridge.signal_level(l, &tx, &rx), sipstack::kSuccess);
    EXPECT_EQ(rx, 127u);  // full scale on the mu-law complement scale
    EXPECT_EQ(tx, 0u);
    ASSERT_EQ(bridge.signal_level(s, &tx, &rx), sipstack::kSuccess);
    EXPECT_EQ(tx, media::signal_level(std::vector<std::int16_t>(320, 100)));
    EXPECT_EQ(rx, 0u);
    // The scale itself: silence 0, then rising with the mean amplitude.
    EXPECT_EQ(media::level_from_mean(0), 0u);
    EXPECT_LT(media::level_from_mean(100), media::level_from_mean(1000));
    EXPECT_LT(media::level_from_mean(1000), media::level_from_mean(10000));
    EXPECT_EQ(media::level_from_mean(40000), 127u);
    // Muting the source drops the level it sends.
    ASSERT_EQ(bridge.adjust_rx_level(q, 0.0f), sipstack::kSuccess);
    bridge.tick();
    ASSERT_EQ(bridge.signal_level(s, &tx, &rx), sipstack::kSuccess);
    EXPECT_EQ(tx, 0u);
}

TEST(ConferenceBridgeTest, PortsAtOtherRatesAreResampled) {
    media::ConferenceBridge bridge;
    auto narrow = std::make_shared<ConstantPort>(4000, 8000);
    auto wide = std::make_shared<ConstantPort>(std::nullopt, 32000);
    const int n = bridge.add_port(narrow), w = bridge.add_port(wide);
    ASSERT_EQ(bridge.connect(n, w), sipstack::kSuccess);
    for (int i = 0; i < 5; ++i) bridge.tick();
    EXPECT_EQ(wide->last().size(), 640u);
    EXPECT_NEAR(wide->heard(), 4000, 40);
}

// A port that sends a tone from its first frame on and keeps every frame it got.
class TonePort final : public media::BridgePort {
public:
    explicit TonePort(unsigned rate) : rate_(rate) {}
    std::string name() const override { return "tone"; }
    unsigned clock_rate() const override { return rate_; }
    bool get_frame(std::span<std::int16_t> frame) override {
        for (auto& sample : frame) sample = static_cast<std::int16_t>(8000 * std::sin(0.05 * static_cast<double>(sent_++)));
        return true;
    }
    void put_frame(std::span<const std::int16_t> frame) override { heard_.emplace_back(frame.begin(), frame.end()); }
    const std::vector<std::vector<std::int16_t>>& heard() const { return heard_; }

private:
    unsigned rate_;
    std::size_t sent_ = 0;
    std::vector<std::vector<std::int16_t>> heard_;
};

// The resamplers of a port gone serve the next port of its rate: that port
// hears and is heard exactly as through resamplers made for it, start-up edge
// and all.
TEST(ConferenceBridgeTest, APortAfterAnotherOfItsRateSoundsAsTheFirstDid) {
    media::ConferenceBridge bridge;
    std::vector<std::vector<std::vector<std::int16_t>>> narrow_heard, wide_heard;
    for (int round = 0; round < 2; ++round) {
        auto wide = std::make_shared<TonePort>(media::kBridgeClockRate);
        auto narrow = std::make_shared<TonePort>(8000);
        const int w = bridge.add_port(wide), n = bridge.add_port(narrow);
        ASSERT_EQ(bridge.connect(n, w), sipstack::kSuccess);
        ASSERT_EQ(bridge.connect(w, n), sipstack::kSuccess);
        for (int i = 0; i < 6; ++i) bridge.tick();
        ASSERT_EQ(bridge.remove_port(n), sipstack::kSuccess);
        ASSERT_EQ(bridge.remove_port(w), sipstack::kSuccess);
        narrow_heard.push_back(narrow->heard());
        wide_heard.push_back(wide->heard());
    }
    ASSERT_EQ(narrow_heard[0].size(), 6u);
    EXPECT_EQ(narrow_heard[1], narrow_heard[0]);
    EXPECT_EQ(wide_heard[1], wide_heard[0]);
}

TEST(CodecRegistryTest, PriorityPrefixesAndDefaults) {
    media::CodecRegistry codecs;
    const auto defaults = codecs.enabled();
    ASSERT_FALSE(defaults.empty());
    EXPECT_EQ(defaults.front().id(), "opus/48000/2");
    EXPECT_EQ(defaults[1].id(), "PCMU/8000/1");
    EXPECT_EQ(codecs.priority("L16/16000/1"), 0);  // offered only when asked for
    EXPECT_EQ(codecs.priority("G729/8000/1"), 0);

    struct Case {
        const char* prefix;
        sipstack::Status status;
        std::size_t enabled_after;
    };
    const std::vector<Case> cases = {
        {"*", sipstack::kSuccess, 0},           // disables everything
        {"pcmu", sipstack::kSuccess, 1},        // case ignored
        {"SPEEX", sipstack::kSuccess, 4},       // the three Speex modes
        {"speex/16", sipstack::kSuccess, 4},    // already on
        {"iLBC", sipstack::kENotFound, 4},      // not built: unknown
        {"PCMU/16000", sipstack::kENotFound, 4},
        {"OPUS/48000/2", sipstack::kSuccess, 5},  // whatever it carries, SDP names it stereo
        {"g729", sipstack::kSuccess, 6},        // off until asked for
        {"", sipstack::kSuccess, 11},           // the empty id means every codec
    };
    for (const auto& c : cases) {
        const std::uint8_t prio = std::string(c.prefix) == "*" ? 0 : 100;
        EXPECT_EQ(codecs.set_priority(c.prefix, prio), c.status) << c.prefix;
        EXPECT_EQ(codecs.enabled().size(), c.enabled_after) << c.prefix;
    }
    ASSERT_EQ(codecs.set_priority("gsm", 200), sipstack::kSuccess);
    EXPECT_EQ(codecs.enabled().front().id(), "GSM/8000/1");
    EXPECT_EQ(codecs.find("g722", 8000)->sample_rate, 16000u);
}

TEST(NullClockTest, TicksOnItsScheduleAndNeverAhead) {
    media::ConferenceBridge bridge;
    auto port = std::make_shared<media::SoundPort>();
    ASSERT_EQ(bridge.add_port_at(0, port), sipstack::kSuccess);
    const auto start = std::chrono::steady_clock::now();
    media::NullClock clock(bridge, port, 440.0);
    std::this_thread::sleep_for(3s);
    const auto ticks = clock.ticks();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("ticks_per_second", std::to_string(ticks / seconds));
    // A tick is due every 20 ms from the start, and a late one is made up, so
    // the count never runs ahead of the schedule.
    EXPECT_LE(ticks, seconds * 50 + 1);
    // A clock thread starved for more than ten frames (a suspended or very
    // busy machine) starts its schedule afresh instead of bursting, so only
    // a loose floor holds everywhere.
    EXPECT_GE(ticks, seconds * 50 / 2);
    unsigned tx = 0, rx = 0;
    ASSERT_EQ(bridge.signal_level(0, &tx, &rx), sipstack::kSuccess);
    EXPECT_GT(rx, 60u);  // the tone is what slot 0 captures
}

TEST(NullClockTest, AVoicedToneRisesAndFallsFromFrameToFrame) {
    struct Case {
        const char* text;
        bool parses;
        bool voiced;
    };
    for (const Case& c : std::vector<Case>{{"null:voice=440", true, true}, {"null:tone=440", true, false},
                                           {"null:voice=", false, false}, {"null:voice=9000", false, false}}) {
        const auto choice = media::parse_audio_choice(c.text);
        ASSERT_EQ(choice.has_value(), c.parses) << c.text;
        if (choice) {
            EXPECT_TRUE(choice->null) << c.text;
            EXPECT_EQ(choice->voiced, c.voiced) << c.text;
            EXPECT_EQ(choice->tone_hz, 440.0) << c.text;
        }
    }

    media::ConferenceBridge bridge;
    auto port = std::make_shared<media::SoundPort>();
    ASSERT_EQ(bridge.add_port_at(0, port), sipstack::kSuccess);
    media::NullClock clock(bridge, port, 440.0, true);
    std::set<unsigned> levels;
    for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_for(30ms);
        unsigned tx = 0, rx = 0;
        ASSERT_EQ(bridge.signal_level(0, &tx, &rx), sipstack::kSuccess);
        levels.insert(rx);
    }
    // A steady tone gives one level; syllables give many, from quiet to loud.
    EXPECT_GE(levels.size(), 8u);
    EXPECT_GT(*levels.rbegin(), *levels.begin() + 20);
}

TEST(QualityEstimateTest, RatingTable) {
    struct Case {
        const char* codec;
        std::uint32_t packets, lost;
        std::int32_t rtt_us, jitter_us;
        std::optional<float> mos, loss_pct;
        const char* quality;
    };
    const std::vector<Case> cases = {
        {"PCMU", 49, 0, 0, 0, std::nullopt, std::nullopt, "unknown"},
        {"PCMU", 50, 0, 0, 0, 4.41f, 0.0f, "excellent"},
        {"GSM", 50, 0, 0, 0, 3.74f, 0.0f, "fair"},
        {"gsm", 50, 0, 0, 0, 3.74f, 0.0f, "fair"},   // looked up upper-cased
        {"PCMU", 50, 50, 0, 0, 1.0f, 50.0f, "bad"},
        {"PCMU", 50, 0, 400000, 0, 4.23f, 0.0f, "excellent"},
        {"speex", 1000, 0, 0, 0, 3.954f, 0.0f, "fair"},
        {"opus", 1000, 0, 0, 0, 4.292f, 0.0f, "excellent"},  // as the engine names it
        {"G722", 1000, 10, 0, 20000, 3.748f, 0.990f, "fair"},
        {"iLBC", 1000, 0, -5, -5, 3.873f, 0.0f, "fair"},  // negative figures count as 0
        {"PCMU", 995, 5, 0, 0, 4.143f, 0.5f, "good"},
        {"GSM", 995, 5, 0, 0, 3.374f, 0.5f, "poor"},
    };
    for (const auto& c : cases) {
        sip::StreamStats stats;
        stats.codec = c.codec;
        stats.stat.rx_packets = c.packets;
        stats.stat.rx_loss = c.lost;
        stats.stat.rtt_mean_us = c.rtt_us;
        stats.stat.rx_jitter_mean_us = c.jitter_us;
        sip::estimate_quality(stats);
        EXPECT_EQ(stats.quality, c.quality) << c.codec << " " << c.packets;
        ASSERT_EQ(stats.mos.has_value(), c.mos.has_value()) << c.codec;
        if (c.mos) EXPECT_NEAR(*stats.mos, *c.mos, 0.01) << c.codec << " " << c.packets;
        if (c.loss_pct) EXPECT_NEAR(*stats.rx_loss_pct, *c.loss_pct, 0.01);
    }
}

TEST(QualityEstimateTest, PacketsThrownAwayUnplayedCountAsLostButDuplicatesDoNot) {
    sip::StreamStats stats;
    stats.codec = "PCMU";
    stats.stat.rx_packets = 1000;
    stats.stat.rx_discard = 500;
    sip::estimate_quality(stats);
    EXPECT_NEAR(*stats.rx_loss_pct, 50.0f, 0.01);
    EXPECT_EQ(stats.quality, "bad");

    stats.stat.rx_dup = 500;  // every discard a duplicate refused: nothing missing
    sip::estimate_quality(stats);
    EXPECT_NEAR(*stats.rx_loss_pct, 0.0f, 0.01);
    EXPECT_EQ(stats.quality, "excellent");

    stats.stat.rx_dup = 0;
    stats.stat.rx_loss = 600;
    stats.stat.rx_discard = 1200;  // never more missing than expected
    sip::estimate_quality(stats);
    EXPECT_NEAR(*stats.rx_loss_pct, 100.0f, 0.01);
}

TEST(QualityEstimateTest, RecordKeysInOrderWithShortFloats) {
    sip::StreamStats stats;
    stats.codec = "PCMU";
    stats.clock_rate = 8000;
    stats.stat.rx_packets = 90;
    stats.stat.rx_loss = 10;
    sip::estimate_quality(stats);
    const std::string text = api::Codec<sip::StreamStats>::encode(stats).dump();
    EXPECT_EQ(text,
              R"({"codec":"PCMU","clockRate":8000,"rxPackets":90,"rxBytes":0,"rxLoss":10,"rxDiscard":0,)"
              R"("rxReorder":0,"rxDup":0,"rxJitterMeanUs":0,"rxJitterMaxUs":0,"txPackets":0,"txBytes":0,)"
              R"("txLoss":0,"txJitterMeanUs":0,"txJitterMaxUs":0,"rttMeanUs":0,"rttMaxUs":0,)"
              R"("mos":)" + nlohmann::json(static_cast<double>(*stats.mos)).dump().substr(0, 3) +
                  text.substr(text.find("mos\":") + 8));
    EXPECT_NE(text.find(R"("rxLossPct":10.0,"quality":"bad")"), std::string::npos) << text;
    EXPECT_EQ(api::Codec<sip::CallMediaInfo>::encode(sip::CallMediaInfo{}).dump(), R"({"codec":null,"clockRate":null,"transport":null})");
}

}  // namespace

namespace {

TEST(WavRecorderTest, RecordsTheBridgeAndRefusesExistingPaths) {
    testsupport::TempDir dir;
    sipstack::LibreMedia media;
    sipstack::MediaConfig config;
    ASSERT_EQ(media.init(config, "null:tone=440"), sipstack::kSuccess);
    const std::string path = (dir.path() / "call.wav").string();
    int id = -1;
    ASSERT_EQ(media.create_recorder(path, &id), sipstack::kSuccess);
    const int slot = media.recorder_port(id);
    ASSERT_GT(slot, 0);
    ASSERT_EQ(media.link_ports(0, slot), sipstack::kSuccess);
    int again = -1;
    EXPECT_NE(media.create_recorder(path, &again), sipstack::kSuccess);  // never overwrites
    std::filesystem::create_symlink(path, dir.path() / "link.wav");
    EXPECT_NE(media.create_recorder((dir.path() / "link.wav").string(), &again), sipstack::kSuccess);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(media.destroy_recorder(id), sipstack::kSuccess);
    EXPECT_EQ(media.recorder_port(id), -1);
    EXPECT_EQ(media.destroy_recorder(id), sipstack::kEInvalidArg);
    media.shutdown();

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_GT(info.frames, 3000);
    std::vector<short> samples(static_cast<std::size_t>(info.frames));
    sf_read_short(file, samples.data(), info.frames);
    sf_close(file);
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 5000);  // the tone, not silence
}

}  // namespace
