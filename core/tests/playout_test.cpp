// The receive side's playout: packet order in the jitter buffer, a target
// delay that follows the jitter, and the delay given back after a network
// stall without a click on a tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <vector>

#include "sip/media/adaptive_playout.h"
#include "sip/media/codecs.h"
#include "sip/media/playout_buffer.h"
#include "sip/media/time_compressor.h"

namespace {

using media::PlayoutBuffer;

const std::vector<std::uint8_t> kPayload(160, 0xFF);

std::vector<int> taken_seqs(PlayoutBuffer& buffer) {
    std::vector<int> seqs;
    while (auto packet = buffer.take()) seqs.push_back(packet->seq);
    return seqs;
}

TEST(PlayoutBuffer, HandsOutInSequenceOrderOnceTheTargetIsBuffered) {
    PlayoutBuffer buffer(25);
    std::int64_t t = 0;
    ASSERT_TRUE(buffer.put(11, 1760, kPayload, t += 20000, 8000));
    EXPECT_FALSE(buffer.take()) << "one packet is less than the 40 ms target";
    ASSERT_TRUE(buffer.put(10, 1600, kPayload, t += 1000, 8000));
    EXPECT_FALSE(buffer.put(10, 1600, kPayload, t += 1000, 8000)) << "a duplicate";
    ASSERT_TRUE(buffer.put(13, 2080, kPayload, t += 1000, 8000));
    EXPECT_EQ(taken_seqs(buffer), (std::vector<int>{10, 11, 13}));
    EXPECT_FALSE(buffer.put(12, 1920, kPayload, t += 1000, 8000)) << "its turn has passed";
    EXPECT_TRUE(buffer.put(14, 2240, kPayload, t += 1000, 8000));
}

TEST(PlayoutBuffer, FollowsASequenceThatStartsAnewAndShedsTheOldestOnOverflow) {
    PlayoutBuffer buffer(4);
    std::int64_t t = 0;
    for (std::uint16_t seq = 5000; seq < 5003; ++seq) ASSERT_TRUE(buffer.put(seq, seq * 160u, kPayload, t += 20000, 8000));
    EXPECT_EQ(taken_seqs(buffer), (std::vector<int>{5000, 5001, 5002}));
    // A restarted source, far behind what played.
    for (std::uint16_t seq = 7; seq < 13; ++seq) ASSERT_TRUE(buffer.put(seq, seq * 160u, kPayload, t += 20000, 8000));
    EXPECT_EQ(taken_seqs(buffer), (std::vector<int>{9, 10, 11, 12}));
}

TEST(PlayoutBuffer, TargetDelayFollowsTheMeasuredJitter) {
    PlayoutBuffer steady(25), jittery(25);
    std::int64_t t = 0;
    for (std::uint16_t seq = 0; seq < 200; ++seq) {
        t += 20000;
        (void)steady.put(seq, seq * 160u, kPayload, t, 8000);
        (void)jittery.put(seq, seq * 160u, kPayload, t + (seq % 2 ? 30000 : 0), 8000);
        (void)steady.take();
        (void)jittery.take();
    }
    EXPECT_LT(steady.jitter_us(), 1000);
    EXPECT_EQ(steady.target_delay_us(), 40000);
    EXPECT_NEAR(jittery.jitter_us(), 30000, 3000);
    EXPECT_GE(jittery.target_delay_us(), 70000);
    EXPECT_LE(jittery.target_delay_us(), 200000);
}

// The largest step between neighbouring samples, as a click shows it.
double largest_step(const std::vector<std::int16_t>& pcm, std::size_t from) {
    double step = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < pcm.size(); ++i)
        step = std::max(step, std::fabs(static_cast<double>(pcm[i]) - pcm[i - 1]));
    return step;
}

TEST(TimeCompressor, ShortensATonePeriodByPeriodWithoutASeam) {
    constexpr double kHz = 440, kAmplitude = 8000;
    std::vector<std::int16_t> in(160 * 20), out;
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::int16_t>(kAmplitude * std::sin(2 * std::numbers::pi * kHz * i / 8000));
    unsigned cut = 0;
    for (std::size_t f = 0; f < 20; ++f)
        cut += media::append_shortened(std::span(in).subspan(f * 160, 160), 8000, 80, out);
    EXPECT_EQ(out.size() + cut, in.size());
    EXPECT_GT(cut, 20u * 40) << "about a period's worth of each frame";
    const double natural = kAmplitude * 2 * std::numbers::pi * kHz / 8000;
    EXPECT_LT(largest_step(out, 0), 1.1 * natural);
}

TEST(TimeCompressor, SilenceIsBelowMinus50Dbfs) {
    EXPECT_TRUE(media::is_silent(std::vector<std::int16_t>(160, 50)));
    EXPECT_FALSE(media::is_silent(std::vector<std::int16_t>(160, 400)));
}

// A 440 Hz tone as G.711 packets every 20 ms with a little jitter; at 2 s
// the network stalls for 200 ms and then delivers what it held at once.
class StalledTone : public ::testing::Test {
protected:
    struct Tick {
        std::int64_t delay_us;
        bool played;
    };

    void run(int seconds) {
        media::CodecInfo pcmu{"PCMU", 8000, 8000, 1, 0, ""};
        auto encoder = media::make_encoder(pcmu);
        auto decoder = media::make_decoder(pcmu);
        media::AdaptivePlayout playout(25);
        std::uint32_t discarded = 0;
        std::vector<std::int16_t> frame(160);
        std::uint16_t seq = 0;
        std::size_t n = 0;
        struct InFlight {
            std::int64_t arrival_us;
            std::uint16_t seq;
            std::vector<std::uint8_t> payload;
        };
        std::vector<InFlight> in_flight;
        for (std::int64_t now = 0; now < seconds * 1000000LL; now += 20000) {
            for (auto& s : frame) s = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * n++ / 8000));
            const std::int64_t sent = now + 3000;
            std::int64_t arrival = sent + (seq % 3) * 2000;  // up to 4 ms of jitter
            if (sent >= kStallStartUs && sent < kStallStartUs + kStallUs) arrival = kStallStartUs + kStallUs;
            in_flight.push_back({arrival, seq, encoder->encode(frame)});
            ++seq;
            // Deliver what has arrived by this tick, then play one frame.
            while (!in_flight.empty() && in_flight.front().arrival_us <= now) {
                const auto& p = in_flight.front();
                (void)playout.put(p.seq, p.seq * 160u, p.payload, p.arrival_us, 8000);
                in_flight.erase(in_flight.begin());
            }
            const auto played = playout.next_frame(*decoder, discarded);
            if (played) out.insert(out.end(), played->begin(), played->end());
            ticks.push_back({playout.delay_us(), played.has_value()});
        }
        EXPECT_EQ(discarded, 0u);
    }

    static std::int64_t median_delay(const std::vector<Tick>& ticks, std::size_t from, std::size_t to) {
        std::vector<std::int64_t> d;
        for (std::size_t i = from; i < to; ++i) d.push_back(ticks[i].delay_us);
        std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
        return d[d.size() / 2];
    }

    static constexpr std::int64_t kStallStartUs = 2000000, kStallUs = 200000;
    std::vector<Tick> ticks;
    std::vector<std::int16_t> out;
};

TEST_F(StalledTone, DelayReturnsToSteadyWithinThreeSecondsWithoutAClick) {
    run(6);
    const std::int64_t steady = median_delay(ticks, 25, 100);  // 0.5 .. 2 s
    const std::int64_t right_after = median_delay(ticks, 111, 116);
    EXPECT_GT(right_after, steady + 100000) << "the burst is buffered at first";
    // Within 3 s of the stall's end the delay is back within 20 ms of steady.
    for (std::size_t i = 110 + 150; i < ticks.size(); ++i)
        ASSERT_LE(ticks[i].delay_us, steady + 20000) << "tick " << i;
    // Every tick from the stall's end on plays a frame, and the tone runs
    // on without a seam (the step G.711 itself allows included).
    std::size_t first_after = 0, frames = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        if (ticks[i].played) ++frames;
        if (i == 111) first_after = frames * 160;
        if (i > 111) {
            EXPECT_TRUE(ticks[i].played) << "tick " << i;
        }
    }
    const double natural = 8000 * 2 * std::numbers::pi * 440 / 8000;
    EXPECT_LT(largest_step(out, first_after), 1.25 * natural);
}

}  // namespace
