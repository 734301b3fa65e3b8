#pragma once
// One port of the conference bridge. The bridge ticks every 20 ms on the sound
// device's clock thread: it takes one frame from every port, mixes for each
// port what is connected into it, and hands the port that mix. A port runs at
// its own clock rate (a frame is rate / 50 samples, mono); the bridge
// resamples to and from its own 16 kHz.

#include <cstdint>
#include <span>
#include <string>

namespace media {

inline constexpr unsigned kBridgeClockRate = 16000;
inline constexpr unsigned kFramesPerSecond = 50;  // 20 ms frames
inline constexpr unsigned kBridgeFrameSamples = kBridgeClockRate / kFramesPerSecond;

class BridgePort {
public:
    virtual ~BridgePort() = default;

    virtual std::string name() const = 0;
    virtual unsigned clock_rate() const = 0;

    // What the port puts into the bridge this tick; false when it has nothing
    // (it then counts as silence). Called on the clock thread.
    virtual bool get_frame(std::span<std::int16_t> frame) = 0;

    // What the bridge sends to the port this tick. Called on the clock thread.
    virtual void put_frame(std::span<const std::int16_t> frame) = 0;
};

}  // namespace media
