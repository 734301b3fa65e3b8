#pragma once
// Converts 20 ms mono frames between two clock rates with speexdsp.

#include <cstdint>
#include <memory>
#include <span>

struct SpeexResamplerState_;

namespace media {

class Resampler {
public:
    Resampler(unsigned in_rate, unsigned out_rate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool valid() const { return state_ != nullptr; }
    unsigned in_rate() const { return in_rate_; }
    unsigned out_rate() const { return out_rate_; }
    // Forgets every sample it was given, as a new one made for the same rates
    // would start (making one computes its filter, which costs far more).
    void restart();
    // Fills all of `out` from all of `in`; the tail stays silent if the
    // filter has not produced enough yet.
    void process(std::span<const std::int16_t> in, std::span<std::int16_t> out);

private:
    unsigned in_rate_;
    unsigned out_rate_;
    struct SpeexResamplerState_* state_ = nullptr;
};

}  // namespace media
