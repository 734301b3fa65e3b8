#pragma once
// Bridge ports for media tests: a steady sine source, a probe that keeps
// what the bridge sends it, and the measure of how much of a signal is a
// given tone.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "sip/media/bridge_port.h"
#include "support/wait.h"

namespace testsupport {

class TonePort final : public media::BridgePort {
public:
    explicit TonePort(double hz) : hz_(hz) {}
    std::string name() const override { return "tone"; }
    unsigned clock_rate() const override { return media::kBridgeClockRate; }
    bool get_frame(std::span<std::int16_t> frame) override {
        for (auto& s : frame)
            s = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * hz_ * n_++ / media::kBridgeClockRate));
        return true;
    }
    void put_frame(std::span<const std::int16_t>) override {}

private:
    double hz_;
    std::uint64_t n_ = 0;
};

// How much of the signal's energy is a sine of `hz`, whatever its phase: 1 for a clean tone.
inline double tone_correlation(const std::vector<std::int16_t>& x, double hz) {
    double s = 0, c = 0, energy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 2 * std::numbers::pi * hz * i / media::kBridgeClockRate;
        s += x[i] * std::sin(w);
        c += x[i] * std::cos(w);
        energy += static_cast<double>(x[i]) * x[i];
    }
    if (energy == 0) return 0;
    return std::sqrt(s * s + c * c) / std::sqrt(energy * x.size() / 2.0);
}

// A tone judged frame by frame (the bridge's 20 ms frames, each compared
// with the tone at whatever phase it has), so that what the codec made of
// the tone is told apart from what a late clock did to its timing: frames
// left silent, concealment and splices that shift the phase between frames.
// A frame sounds when it holds an eighth of the tone's level or more, and is
// clean when it is the tone (tone_correlation above 0.9).
struct ToneFrames {
    std::size_t sounding = 0;
    std::size_t clean = 0;
};

// Whether the bridge frame of `x` that starts at `at` sounds (see above).
inline bool frame_sounds(const std::vector<std::int16_t>& x, std::size_t at) {
    constexpr std::size_t kFrame = media::kBridgeFrameSamples;
    constexpr double kSoundingRms = 8000 / std::numbers::sqrt2 / 8;
    double energy = 0;
    for (std::size_t i = at; i < at + kFrame; ++i) energy += static_cast<double>(x[i]) * x[i];
    return std::sqrt(energy / kFrame) >= kSoundingRms;
}

inline ToneFrames judge_tone_frames(const std::vector<std::int16_t>& x, std::size_t from, double hz) {
    constexpr std::size_t kFrame = media::kBridgeFrameSamples;
    ToneFrames out;
    for (std::size_t at = from; at + kFrame <= x.size(); at += kFrame) {
        if (!frame_sounds(x, at)) continue;
        const std::vector<std::int16_t> frame(x.begin() + static_cast<std::ptrdiff_t>(at),
                                              x.begin() + static_cast<std::ptrdiff_t>(at + kFrame));
        ++out.sounding;
        if (tone_correlation(frame, hz) > 0.9) ++out.clean;
    }
    return out;
}

class ProbePort final : public media::BridgePort {
public:
    std::string name() const override { return "probe"; }
    unsigned clock_rate() const override { return media::kBridgeClockRate; }
    bool get_frame(std::span<std::int16_t>) override { return false; }
    void put_frame(std::span<const std::int16_t> frame) override {
        {
            std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), frame.begin(), frame.end());
        }
        arrived_.notify_all();
    }
    std::vector<std::int16_t> samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    // Waits until what arrived satisfies `enough`, or `timeout`; answers what arrived.
    template <class Enough>
    std::vector<std::int16_t> wait_until(Enough enough, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        (void)testsupport::wait_until("enough samples", timeout, lock, arrived_, [&] { return enough(samples_); });
        return samples_;
    }
    // tone_correlation of the last quarter second; 0 before there is one.
    double recent_correlation(double hz) {
        const auto all = samples();
        const std::size_t n = media::kBridgeClockRate / 4;
        if (all.size() < n) return 0;
        return tone_correlation(std::vector<std::int16_t>(all.end() - static_cast<std::ptrdiff_t>(n), all.end()), hz);
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::int16_t> samples_;
};

}  // namespace testsupport
