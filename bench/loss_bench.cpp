// Audio through packet loss: 10 s of a tone that changes pitch every 60 ms
// (500 and 1100 Hz, so that a lost frame is never just the one before it
// again) sent as 20 ms packets, a share of them lost at random (5 % and
// 15 %, the same seed for every codec), played through the engine's
// playout and decoder. For Opus with in-band FEC (as a peer that says
// useinbandfec=1 gets it), Opus without it (its own concealment only) and
// PCMU (the playout's concealment) at each loss: the decoded tone's
// correlation with what was sent, at the codec's delay; the engine's MOS
// estimate for the call's counters; and the CPU per second of audio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "sip/audio_devices.h"
#include "sip/media/adaptive_playout.h"
#include "sip/media/codecs.h"
#include "sip/media/opus_codec.h"

namespace {

constexpr int kSeconds = 10;
constexpr std::int64_t kTickUs = 20000;

struct Sent {
    std::vector<std::int16_t> pcm;
    std::vector<std::vector<std::uint8_t>> packets;
};

Sent encode_tone(const media::CodecInfo& codec, const media::PeerFormat& peer) {
    const unsigned rate = codec.sample_rate, frame = rate / 50;
    Sent out;
    out.pcm.resize(static_cast<std::size_t>(kSeconds) * rate);
    double phase = 0;
    for (std::size_t i = 0; i < out.pcm.size(); ++i) {
        const double hz = (i / (3 * frame)) % 2 ? 1100 : 500;
        phase += 2 * std::numbers::pi * hz / rate;
        out.pcm[i] = static_cast<std::int16_t>(8000 * std::sin(phase));
    }
    auto encoder = media::make_encoder(codec, peer);
    for (std::size_t at = 0; at + frame <= out.pcm.size(); at += frame)
        out.packets.push_back(encoder->encode(std::span(out.pcm).subspan(at, frame)));
    return out;
}

// Which packets arrive: each lost with probability `loss`, from a fixed seed.
std::vector<bool> arrivals(std::size_t n, double loss) {
    std::mt19937 random(20261218);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<bool> out(n);
    for (auto&& a : out) a = uniform(random) >= loss;
    return out;
}

std::vector<std::int16_t> play(const media::CodecInfo& codec, const Sent& sent, const std::vector<bool>& arrives) {
    const unsigned frame = codec.sample_rate / 50;
    auto decoder = media::make_decoder(codec);
    media::AdaptivePlayout playout(25);
    playout.restart(codec.sample_rate);
    std::uint32_t discarded = 0;
    std::vector<std::int16_t> out;
    out.reserve(sent.pcm.size() + 8 * frame);
    std::int64_t now = 0;
    for (std::size_t i = 0; i < sent.packets.size() + 4; ++i, now += kTickUs) {
        if (i < sent.packets.size() && arrives[i])
            (void)playout.put(static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i * codec.rtp_frame_ticks()),
                              sent.packets[i], now, codec.rtp_clock);
        if (auto f = playout.next_frame(*decoder, discarded)) out.insert(out.end(), f->begin(), f->end());
    }
    return out;
}

// The correlation coefficient of `got` against `want`, in windows of 100 ms
// each at its best lag of up to 80 ms (the playout's delay and the codec's:
// a frame the playout leaves out moves what follows), averaged.
double correlation(const std::vector<std::int16_t>& want, const std::vector<std::int16_t>& got, unsigned rate) {
    const std::size_t window = rate / 10, max_lag = rate * 80 / 1000, step = std::max(1u, rate / 8000);
    double sum = 0;
    std::size_t windows = 0;
    for (std::size_t from = 0; from + window + max_lag <= std::min(want.size(), got.size()); from += window) {
        double best = -1;
        for (std::size_t lag = 0; lag <= max_lag; lag += step) {
            double xy = 0, xx = 0, yy = 0;
            for (std::size_t i = from; i < from + window; ++i) {
                const double x = want[i], y = got[i + lag];
                xy += x * y;
                xx += x * x;
                yy += y * y;
            }
            best = std::max(best, xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0);
        }
        sum += best;
        ++windows;
    }
    return windows ? sum / static_cast<double>(windows) : 0;
}

void run(benchmark::State& state, const media::CodecInfo& codec, const media::PeerFormat& peer) {
    const double loss = static_cast<double>(state.range(0)) / 100;
    const Sent sent = encode_tone(codec, peer);
    const auto arrives = arrivals(sent.packets.size(), loss);
    std::vector<std::int16_t> heard;
    for (auto _ : state) {
        heard = play(codec, sent, arrives);
        benchmark::DoNotOptimize(heard.data());
    }
    sip::StreamStats stats;
    stats.codec = codec.encoding;
    stats.stat.rx_packets = static_cast<std::uint32_t>(std::count(arrives.begin(), arrives.end(), true));
    stats.stat.rx_loss = static_cast<std::uint32_t>(arrives.size()) - stats.stat.rx_packets;
    sip::estimate_quality(stats);
    state.counters["loss_pct"] = stats.rx_loss_pct.value_or(0);
    state.counters["mos"] = stats.mos.value_or(0);
    state.counters["correlation"] = correlation(sent.pcm, heard, codec.sample_rate);
    state.counters["cpu_ms_per_audio_s"] =
        benchmark::Counter(static_cast<double>(kSeconds) / 1000, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

const media::CodecInfo kOpus{"opus", 48000, 48000, 2, 111, media::kOpusFmtp};
const media::CodecInfo kPcmu{"PCMU", 8000, 8000, 1, 0, ""};

void BM_LossOpusWithFec(benchmark::State& state) { run(state, kOpus, {"useinbandfec=1", 20}); }
void BM_LossOpusConcealedOnly(benchmark::State& state) { run(state, kOpus, {"", 20}); }
void BM_LossPcmu(benchmark::State& state) { run(state, kPcmu, {}); }

BENCHMARK(BM_LossOpusWithFec)->Arg(0)->Arg(5)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LossOpusConcealedOnly)->Arg(0)->Arg(5)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LossPcmu)->Arg(0)->Arg(5)->Arg(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
