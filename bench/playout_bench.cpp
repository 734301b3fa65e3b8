// Receive delay across a network stall: a 440 Hz tone as G.711 packets every
// 20 ms with a few ms of jitter; at 2 s the network holds the packets for
// 200 ms and then delivers them at once. The same packets go through the
// engine's adaptive playout and, as the reference in the same run, through
// libre's fixed-depth jitter buffer (min 2, max 12 frames: the buffer the
// engine had before). The figure is the audio waiting to be played at each
// 20 ms tick: steady before the stall, then 0.5, 1, 3 s after it and at the
// end of the 10 s call. Also the CPU the adaptive playout takes per second
// of audio while it gives the delay back.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "sip/media/adaptive_playout.h"
#include "sip/media/codecs.h"

#include <re.h>

namespace {

constexpr std::int64_t kTickUs = 20000;
constexpr std::int64_t kStallStartUs = 2000000, kStallUs = 200000;
constexpr std::int64_t kCallUs = 10000000;

struct Packet {
    std::int64_t arrival_us;
    std::uint16_t seq;
    std::vector<std::uint8_t> payload;
};

std::vector<Packet> stalled_tone() {
    media::CodecInfo pcmu{"PCMU", 8000, 8000, 1, 0, ""};
    auto encoder = media::make_encoder(pcmu);
    std::vector<Packet> packets;
    std::vector<std::int16_t> frame(160);
    std::size_t n = 0;
    std::uint16_t seq = 0;
    for (std::int64_t sent = 3000; sent < kCallUs; sent += kTickUs, ++seq) {
        for (auto& s : frame) s = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * n++ / 8000));
        std::int64_t arrival = sent + (seq % 3) * 2000;
        if (sent >= kStallStartUs && sent < kStallStartUs + kStallUs) arrival = kStallStartUs + kStallUs;
        packets.push_back({arrival, seq, encoder->encode(frame)});
    }
    return packets;
}

// Runs the call tick by tick: `put` gets what arrived, `play` plays one frame
// and answers the audio waiting afterwards, in microseconds.
std::vector<std::int64_t> run_call(const std::vector<Packet>& packets, const std::function<void(const Packet&)>& put,
                                   const std::function<std::int64_t()>& play) {
    std::vector<std::int64_t> waiting;
    std::size_t next = 0;
    for (std::int64_t now = 0; now < kCallUs; now += kTickUs) {
        while (next < packets.size() && packets[next].arrival_us <= now) put(packets[next++]);
        waiting.push_back(play());
    }
    return waiting;
}

double ms_at(const std::vector<std::int64_t>& waiting, std::int64_t at_us) {
    // The median over the 200 ms from `at_us`, so one tick's phase does not decide.
    const std::size_t from = static_cast<std::size_t>(at_us / kTickUs);
    std::vector<std::int64_t> window(waiting.begin() + static_cast<std::ptrdiff_t>(from),
                                     waiting.begin() + static_cast<std::ptrdiff_t>(std::min(from + 10, waiting.size())));
    std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
    return window[window.size() / 2] / 1000.0;
}

void report(benchmark::State& state, const std::vector<std::int64_t>& waiting) {
    const std::int64_t after = kStallStartUs + kStallUs;
    state.counters["steady_ms"] = ms_at(waiting, 1000000);
    state.counters["after_0.5s_ms"] = ms_at(waiting, after + 500000);
    state.counters["after_1s_ms"] = ms_at(waiting, after + 1000000);
    state.counters["after_3s_ms"] = ms_at(waiting, after + 3000000);
    state.counters["end_ms"] = ms_at(waiting, kCallUs - 200000);
}

void BM_StallAdaptivePlayout(benchmark::State& state) {
    const auto packets = stalled_tone();
    media::CodecInfo pcmu{"PCMU", 8000, 8000, 1, 0, ""};
    std::vector<std::int64_t> waiting;
    for (auto _ : state) {
        auto decoder = media::make_decoder(pcmu);
        media::AdaptivePlayout playout(25);
        std::uint32_t discarded = 0;
        waiting = run_call(
            packets, [&](const Packet& p) { (void)playout.put(p.seq, p.seq * 160u, p.payload, p.arrival_us, 8000); },
            [&] {
                benchmark::DoNotOptimize(playout.next_frame(*decoder, discarded));
                return playout.delay_us();
            });
    }
    report(state, waiting);
}
BENCHMARK(BM_StallAdaptivePlayout)->Unit(benchmark::kMillisecond);

void BM_StallLibreFixedJbufReference(benchmark::State& state) {
    const auto packets = stalled_tone();
    media::CodecInfo pcmu{"PCMU", 8000, 8000, 1, 0, ""};
    std::vector<std::int64_t> waiting;
    for (auto _ : state) {
        auto decoder = media::make_decoder(pcmu);
        struct jbuf* jb = nullptr;
        if (jbuf_alloc(&jb, 2, 12) != 0) {
            state.SkipWithError("jbuf_alloc");
            return;
        }
        int last_put = -1, last_got = -1;
        std::vector<std::int16_t> pcm;
        waiting = run_call(
            packets,
            [&](const Packet& p) {
                struct mbuf* mb = mbuf_alloc(p.payload.size());
                (void)mbuf_write_mem(mb, p.payload.data(), p.payload.size());
                mb->pos = 0;
                struct rtp_header hdr{};
                hdr.seq = p.seq;
                hdr.ts = p.seq * 160u;
                if (jbuf_put(jb, &hdr, mb) == 0) last_put = std::max(last_put, static_cast<int>(p.seq));
                mem_deref(mb);
            },
            [&] {
                struct rtp_header hdr{};
                void* mem = nullptr;
                const int err = jbuf_get(jb, &hdr, &mem);
                if ((err == 0 || err == EAGAIN) && mem) {
                    auto* mb = static_cast<struct mbuf*>(mem);
                    pcm.clear();
                    (void)decoder->decode(std::span(mbuf_buf(mb), mbuf_get_left(mb)), pcm);
                    last_got = hdr.seq;
                    mem_deref(mb);
                }
                return last_got < 0 ? 0 : static_cast<std::int64_t>(last_put - last_got) * kTickUs;
            });
        mem_deref(jb);
    }
    report(state, waiting);
}
BENCHMARK(BM_StallLibreFixedJbufReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
