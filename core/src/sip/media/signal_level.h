#pragma once
// Signal levels 0..255 on the scale the bridge reports them: the mean
// absolute sample value of a frame, expressed as the complement of its
// G.711 mu-law code. Silence reads 0; a full-scale signal reads 127 (the
// mean of absolute values is never negative, so the upper half is unused).

#include <cstdint>
#include <cstdlib>
#include <span>

namespace media {

inline unsigned mean_abs_signal(std::span<const std::int16_t> frame) {
    if (frame.empty()) return 0;
    std::uint64_t sum = 0;
    for (std::int16_t s : frame) sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(s)));
    return static_cast<unsigned>(sum / frame.size());
}

// Standard G.711 mu-law encoding of a non-negative linear value, complemented.
inline unsigned level_from_mean(unsigned mean) {
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int value = mean > static_cast<unsigned>(kClip) ? kClip : static_cast<int>(mean);
    value += kBias;
    int segment = 0;
    for (int v = value >> 7; v > 1 && segment < 7; v >>= 1) ++segment;
    if (value >> 7 == 0) segment = 0;
    const int mantissa = (value >> (segment + 3)) & 0x0F;
    const unsigned ulaw = static_cast<unsigned>(~((segment << 4) | mantissa)) & 0xFF;
    return ulaw ^ 0xFF;
}

inline unsigned signal_level(std::span<const std::int16_t> frame) { return level_from_mean(mean_abs_signal(frame)); }

}  // namespace media
