// CPU cost of the media path per second of audio (50 bridge ticks): a G.711
// call between two streams over loopback, and a three-party conference in
// the bridge. Ticks are driven as fast as the machine allows, so the figure
// is CPU time, not wall time; run with --benchmark_counters_tabular=true.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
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

// Two G.711 streams on one loop, offered and answered in memory.
struct StreamPair {
    sipstack::LibreMedia media;
    sipstack::LibreLoop loop;
    struct sdp_session* sess_a = nullptr;
    struct sdp_session* sess_b = nullptr;
    std::unique_ptr<media::AudioStream> a, b;
    int slot_a = -1, slot_b = -1;

    bool open(const std::string& audio) {
        if (!audio.empty() && media.init(sipstack::MediaConfig{}, audio) != sipstack::kSuccess) return false;
        (void)media.set_codec_priority("*", 0);
        (void)media.set_codec_priority("PCMU", 200);
        if (loop.start() != sipstack::kSuccess) return false;
        (void)loop.run([&] {
            struct sa local;
            sa_set_str(&local, "127.0.0.1", 0);
            sdp_session_alloc(&sess_a, &local);
            sdp_session_alloc(&sess_b, &local);
            sipstack::Status s;
            a = media::AudioStream::create(media.streams(), sess_a, local, &s);
            b = media::AudioStream::create(media.streams(), sess_b, local, &s);
            if (!a || !b) return;
            struct mbuf *offer = nullptr, *answer = nullptr;
            sdp_encode(&offer, sess_a, true);
            sdp_decode(sess_b, offer, true);
            sdp_encode(&answer, sess_b, false);
            sdp_decode(sess_a, answer, false);
            mem_deref(offer);
            mem_deref(answer);
            (void)a->apply_negotiation();
            (void)b->apply_negotiation();
            slot_a = a->bridge_port();
            slot_b = b->bridge_port();
        });
        return slot_a > 0 && slot_b > 0;
    }
    ~StreamPair() {
        (void)loop.run([&] {
            a.reset();
            b.reset();
            mem_deref(sess_a);
            mem_deref(sess_b);
        });
        loop.stop([] { re_cancel(); });
        media.shutdown();
    }
};

// The bridge ticked as fast as it goes: the work of one second of a call.
void BM_G711CallPerSecondOfAudio(benchmark::State& state) {
    StreamPair pair;  // media not initialised: no clock, the benchmark ticks
    if (!pair.open("")) {
        state.SkipWithError("streams did not open");
        return;
    }
    auto tone_a = std::make_shared<TonePort>(1000, 16000);
    auto tone_b = std::make_shared<TonePort>(700, 16000);
    (void)pair.media.link_ports(pair.media.bridge().add_port(tone_a), pair.slot_a);
    (void)pair.media.link_ports(pair.media.bridge().add_port(tone_b), pair.slot_b);
    for (auto _ : state) {
        for (unsigned i = 0; i < media::kFramesPerSecond; ++i) {
            pair.media.bridge().tick();
            (void)pair.loop.run([] {});  // let the loop send, receive and decode
        }
    }
}
BENCHMARK(BM_G711CallPerSecondOfAudio)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same call in real time on the null device's clock: the process's CPU
// time per second of call, idle wake-ups included, comparable with a
// softphone measured the same way (bench/media_reference.sh).
void BM_G711CallRealTimeCpuPerSecond(benchmark::State& state) {
    StreamPair pair;
    if (!pair.open("null:tone=1000")) {
        state.SkipWithError("streams did not open");
        return;
    }
    (void)pair.media.link_ports(0, pair.slot_a);
    (void)pair.media.link_ports(0, pair.slot_b);
    constexpr auto kSeconds = 8;
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    state.counters["audio_s"] = benchmark::Counter(kSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_G711CallRealTimeCpuPerSecond)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1);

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
