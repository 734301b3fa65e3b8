/*
 * Puts bcg729's encoder and decoder behind the stack's Encoder and Decoder interfaces. Each object
 * owns one channel context, which carries the codec's state from frame to frame, so an object
 * serves a single stream with its frames in order. Longer input is worked through in 10 ms steps.
 * If the context could not be made, the object still exists but its calls report failure.
 */
#include "sip/media/g729_codec.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <array>

namespace media {

namespace {

constexpr std::size_t kFrameSamples = 80;  // 10 ms at 8 kHz
constexpr std::size_t kFrameBytes = 10;
constexpr std::size_t kSidBytes = 2;       // an Annex B silence descriptor

class G729Encoder final : public Encoder {
public:
    // The 0 turns voice activity detection off, which lets encode() insist on ten bytes per frame.
    G729Encoder() : state_(initBcg729EncoderChannel(0)) {}
    ~G729Encoder() override {
        if (state_) closeBcg729EncoderChannel(state_);
    }
    // A copy would close the same context twice.
    G729Encoder(const G729Encoder&) = delete;
    G729Encoder& operator=(const G729Encoder&) = delete;

    // A 20 ms frame of 160 samples takes two passes and gives 20 bytes. Input that is not a whole
    // number of frames is refused before the codec's state moves.
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) override {
        if (!state_ || pcm.empty() || pcm.size() % kFrameSamples != 0) return {};
        std::vector<std::uint8_t> out;
        for (std::size_t at = 0; at < pcm.size(); at += kFrameSamples) {
            std::array<std::uint8_t, kFrameBytes> frame{};
            std::uint8_t length = 0;
            bcg729Encoder(state_, pcm.data() + at, frame.data(), &length);
            if (length != kFrameBytes) return {};  // without VAD every frame is whole
            out.insert(out.end(), frame.begin(), frame.end());
        }
        return out;
    }

private:
    bcg729EncoderChannelContextStruct* state_;
};

class G729Decoder final : public Decoder {
public:
    G729Decoder() : state_(initBcg729DecoderChannel()) {}
    ~G729Decoder() override {
        if (state_) closeBcg729DecoderChannel(state_);
    }
    G729Decoder(const G729Decoder&) = delete;
    G729Decoder& operator=(const G729Decoder&) = delete;

    // Whole frames, then at most one silence descriptor at the end.
    bool decode(std::span<const std::uint8_t> payload, std::vector<std::int16_t>& pcm) override {
        if (!state_ || payload.empty()) return false;
        // 22 bytes pass as two frames and a descriptor, and 2 bytes as a descriptor alone; 15
        // bytes are refused with nothing appended.
        const std::size_t rest = payload.size() % kFrameBytes;
        if (rest != 0 && rest != kSidBytes) return false;
        for (std::size_t at = 0; at < payload.size();) {
            // Exactly two bytes can remain only at the end: of 12 bytes, the first pass sees 12
            // left and decodes speech, the second sees 2.
            const bool sid = payload.size() - at == kSidBytes;
            const std::size_t start = pcm.size();
            pcm.resize(start + kFrameSamples);
            bcg729Decoder(state_, payload.data() + at, static_cast<std::uint8_t>(sid ? kSidBytes : kFrameBytes), 0,
                          sid ? 1 : 0, 0, pcm.data() + start);
            at += sid ? kSidBytes : kFrameBytes;
        }
        return true;
    }

    bool conceal(unsigned samples, std::vector<std::int16_t>& pcm) override {
        if (!state_ || samples == 0 || samples % kFrameSamples != 0) return false;
        for (unsigned done = 0; done < samples; done += kFrameSamples) {
            const std::size_t start = pcm.size();
            pcm.resize(start + kFrameSamples);
            // The erasure flag with no payload makes the decoder extrapolate from its state. Using
            // the same context lets the next real frame carry on from the concealed sound.
            bcg729Decoder(state_, nullptr, 0, 1, 0, 0, pcm.data() + start);
        }
        return true;
    }

private:
    bcg729DecoderChannelContextStruct* state_;
};

}  // namespace

std::unique_ptr<Encoder> make_g729_encoder() { return std::make_unique<G729Encoder>(); }
std::unique_ptr<Decoder> make_g729_decoder() { return std::make_unique<G729Decoder>(); }

}  // namespace media
