#include "sip/media/resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>

namespace media {

namespace {
constexpr int kQuality = 5;  // speexdsp's VoIP quality
}

Resampler::Resampler(unsigned in_rate, unsigned out_rate) : in_rate_(in_rate), out_rate_(out_rate) {
    int err = 0;
    state_ = speex_resampler_init(1, in_rate, out_rate, kQuality, &err);
    if (err != RESAMPLER_ERR_SUCCESS) state_ = nullptr;
    if (state_) speex_resampler_skip_zeros(state_);
}

Resampler::~Resampler() {
    if (state_) speex_resampler_destroy(state_);
}

void Resampler::restart() {
    if (!state_) return;
    speex_resampler_reset_mem(state_);
    speex_resampler_skip_zeros(state_);
}

void Resampler::process(std::span<const std::int16_t> in, std::span<std::int16_t> out) {
    spx_uint32_t in_len = static_cast<spx_uint32_t>(in.size());
    spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size());
    if (!state_ || speex_resampler_process_int(state_, 0, in.data(), &in_len, out.data(), &out_len) !=
                       RESAMPLER_ERR_SUCCESS)
        out_len = 0;
    std::fill(out.begin() + out_len, out.end(), std::int16_t{0});
}

}  // namespace media
