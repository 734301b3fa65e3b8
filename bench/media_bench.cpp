// CPU cost of the media path per second of audio (50 bridge ticks): a G.711
// call between two streams over loopback, and a three-party conference in
// the bridge. Ticks are driven as fast as the machine allows, so the figure
// is CPU time, not wall time; run with --benchmark_counters_tabular=true.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "sip/media/audio_stream.h"
#include "sip/media/bridge_port.h"
#include "sip/media/conference_bridge.h"
#include "sip/stack/libre_loop.h"
#include "sip/stack/libre_media.h"

#include <re.h>

namespace {

class TonePort final : public media::BridgePort {
public:
    TonePort(double hz, unsigned rate) : hz_(hz), rate_(rate) {}
    std::string name() const override { return "tone"; }
    unsigned clock_rate() const override { return rate_; }
    bool get_frame(std::span<std::int16_t> frame) override {
        for (auto& s : frame) s = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * hz_ * n_++ / rate_));
        return true;
    }
    void put_frame(std::span<const std::int16_t> frame) override { benchmark::DoNotOptimize(frame.data()); }

private:
    double hz_;
    unsigned rate_;
    std::uint64_t n_ = 0;
};

void BM_G711CallPerSecondOfAudio(benchmark::State& state) {
    sipstack::LibreMedia media;  // not initialised: no clock, the benchmark ticks
    (void)media.codec_set_priority("*", 0);
    (void)media.codec_set_priority("PCMU", 200);
    sipstack::LibreLoop loop;
    if (loop.start() != sipstack::kSuccess) {
        state.SkipWithError("no libre loop");
        return;
    }
    struct sdp_session* sa_ = nullptr;
    struct sdp_session* sb_ = nullptr;
    std::unique_ptr<media::AudioStream> a, b;
    (void)loop.run([&] {
        struct sa local;
        sa_set_str(&local, "127.0.0.1", 0);
        sdp_session_alloc(&sa_, &local);
        sdp_session_alloc(&sb_, &local);
        sipstack::Status s;
        a = media::AudioStream::create(media, sa_, local, &s);
        b = media::AudioStream::create(media, sb_, local, &s);
        struct mbuf *offer = nullptr, *answer = nullptr;
        sdp_encode(&offer, sa_, true);
        sdp_decode(sb_, offer, true);
        sdp_encode(&answer, sb_, false);
        sdp_decode(sa_, answer, false);
        mem_deref(offer);
        mem_deref(answer);
        (void)a->apply_negotiation();
        (void)b->apply_negotiation();
    });
    auto tone_a = std::make_shared<TonePort>(1000, 16000);
    auto tone_b = std::make_shared<TonePort>(700, 16000);
    const int ta = media.bridge().add_port(tone_a), tb = media.bridge().add_port(tone_b);
    int slot_a = -1, slot_b = -1;
    (void)loop.run([&] {
        slot_a = a->conf_slot();
        slot_b = b->conf_slot();
    });
    (void)media.conf_connect(ta, slot_a);
    (void)media.conf_connect(tb, slot_b);
    for (auto _ : state) {
        for (unsigned i = 0; i < media::kFramesPerSecond; ++i) {
            media.bridge().tick();
            (void)loop.run([] {});  // let the loop send, receive and decode
        }
    }
    (void)loop.run([&] {
        a.reset();
        b.reset();
        mem_deref(sa_);
        mem_deref(sb_);
    });
    loop.stop([] { re_cancel(); });
}
BENCHMARK(BM_G711CallPerSecondOfAudio)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ThreePartyBridgePerSecondOfAudio(benchmark::State& state) {
    media::ConferenceBridge bridge;
    // The sound device and two narrow-band calls, each hearing the other two.
    const int s0 = bridge.add_port(std::make_shared<TonePort>(440, 16000));
    const int s1 = bridge.add_port(std::make_shared<TonePort>(700, 8000));
    const int s2 = bridge.add_port(std::make_shared<TonePort>(1000, 8000));
    for (int from : {s0, s1, s2})
        for (int to : {s0, s1, s2})
            if (from != to) (void)bridge.connect(from, to);
    for (auto _ : state)
        for (unsigned i = 0; i < media::kFramesPerSecond; ++i) bridge.tick();
}
BENCHMARK(BM_ThreePartyBridgePerSecondOfAudio)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
