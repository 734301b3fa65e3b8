#include "sip/media/voice_processor.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>

#include "sip/media/bridge_port.h"

namespace media {

VoiceProcessor::VoiceProcessor(unsigned tail_ms, bool noise_suppression)
    : reference_(kBridgeFrameSamples, 0), cleaned_(kBridgeFrameSamples, 0) {
    const int frame = static_cast<int>(kBridgeFrameSamples);
    if (tail_ms > 0) {
        const unsigned tail_samples = std::min(tail_ms, 2000u) * (kBridgeClockRate / 1000);
        echo_ = speex_echo_state_init(frame, static_cast<int>(tail_samples));
        if (echo_) {
            int rate = static_cast<int>(kBridgeClockRate);
            speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        }
    }
    if (noise_suppression || echo_) {
        preprocess_ = speex_preprocess_state_init(frame, static_cast<int>(kBridgeClockRate));
        if (preprocess_) {
            int denoise = noise_suppression ? 1 : 0;
            speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
            if (echo_) speex_preprocess_ctl(preprocess_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
        }
    }
}

VoiceProcessor::~VoiceProcessor() {
    if (preprocess_) speex_preprocess_state_destroy(preprocess_);
    if (echo_) speex_echo_state_destroy(echo_);
}

void VoiceProcessor::played(std::span<const std::int16_t> frame) {
    const std::size_t n = std::min(frame.size(), reference_.size());
    std::copy_n(frame.begin(), n, reference_.begin());
}

void VoiceProcessor::process_capture(std::span<std::int16_t> frame) {
    if (frame.size() != kBridgeFrameSamples) return;
    if (echo_) {
        speex_echo_cancellation(echo_, frame.data(), reference_.data(), cleaned_.data());
        std::copy(cleaned_.begin(), cleaned_.end(), frame.begin());
    }
    if (preprocess_) speex_preprocess_run(preprocess_, frame.data());
}

}  // namespace media
