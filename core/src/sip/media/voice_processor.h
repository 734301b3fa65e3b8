#pragma once
// Echo cancellation and noise suppression of the microphone signal
// (speexdsp), at the bridge's rate and frame size.

#include <cstdint>
#include <span>
#include <vector>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace media {

class VoiceProcessor {
public:
    // `tail_ms` 0 turns the echo canceller off.
    VoiceProcessor(unsigned tail_ms, bool noise_suppression);
    ~VoiceProcessor();
    VoiceProcessor(const VoiceProcessor&) = delete;
    VoiceProcessor& operator=(const VoiceProcessor&) = delete;

    bool active() const { return echo_ || preprocess_; }
    // The frame just sent to the speaker: the echo canceller's reference.
    void played(std::span<const std::int16_t> frame);
    // Cleans one microphone frame in place.
    void process_capture(std::span<std::int16_t> frame);

private:
    struct SpeexEchoState_* echo_ = nullptr;
    struct SpeexPreprocessState_* preprocess_ = nullptr;
    std::vector<std::int16_t> reference_;
    std::vector<std::int16_t> cleaned_;
};

}  // namespace media
