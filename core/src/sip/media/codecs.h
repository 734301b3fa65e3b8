#pragma once
// The audio codecs the stack offers, their ids ("PCMU/8000/1") and
// priorities, and their 20 ms frame encoders and decoders.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sip/media/media_status.h"

namespace media {

struct CodecInfo {
    std::string encoding;     // as the SDP names it: "PCMU", "G722", "speex"
    unsigned rtp_clock = 0;   // the RTP clock rate and SDP rate (8000 for G.722)
    unsigned sample_rate = 0; // the audio's own rate
    unsigned channels = 1;
    int payload_type = -1;    // the static type, or the dynamic one we offer
    std::string fmtp;         // empty: none
    std::string id() const;   // "encoding/rtp_clock/channels"
    unsigned frame_samples() const { return sample_rate / 50; }
    unsigned rtp_frame_ticks() const { return rtp_clock / 50; }
};

class Encoder {
public:
    virtual ~Encoder() = default;
    // One 20 ms frame in, the payload out; empty on failure, and while a
    // codec that packs several frames into one payload gathers them.
    virtual std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) = 0;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // One payload in (any whole number of the codec's frames), its samples
    // appended to `pcm`; false when the payload is unusable.
    virtual bool decode(std::span<const std::uint8_t> payload, std::vector<std::int16_t>& pcm) = 0;
    // The codec's own concealment: `samples` samples standing in for a lost
    // payload appended to `pcm`; false (nothing appended) when it has none.
    virtual bool conceal(unsigned samples, std::vector<std::int16_t>& pcm) {
        (void)samples, (void)pcm;
        return false;
    }
    // The `samples` lost just before `next` rebuilt from the redundancy
    // `next` carries, appended to `pcm` (concealed where it carries none);
    // false (nothing appended) when the codec has no such thing.
    virtual bool recover(std::span<const std::uint8_t> next, unsigned samples, std::vector<std::int16_t>& pcm) {
        (void)next, (void)samples, (void)pcm;
        return false;
    }
};

// What the peer's description asks of what we send it: the format's fmtp
// parameters and the media line's a=ptime (0: none).
struct PeerFormat {
    std::string fmtp;
    unsigned ptime_ms = 0;
};

// The codec families this engine has, as priorities name them ("opus",
// "pcmu", "g722", "speex"), in the built-in order; each covers all its rates.
std::vector<std::string> codec_families();

std::unique_ptr<Encoder> make_encoder(const CodecInfo& codec, const PeerFormat& peer = {});
std::unique_ptr<Decoder> make_decoder(const CodecInfo& codec);

// The codecs and their priorities; safe from any thread.
class CodecRegistry {
public:
    CodecRegistry();

    // Every codec whose id starts with `id_prefix` (ASCII case ignored; "*"
    // and "" match all) gets `priority`; 0 disables. kENotFound when none matches.
    Status set_priority(const std::string& id_prefix, std::uint8_t priority);
    std::optional<std::uint8_t> priority(const std::string& id) const;

    // The enabled codecs, highest priority first (ties keep the built-in order).
    std::vector<CodecInfo> enabled() const;
    // A codec by SDP encoding name (case ignored) and RTP clock rate.
    std::optional<CodecInfo> find(const std::string& encoding, unsigned rtp_clock) const;

private:
    struct Entry {
        CodecInfo info;
        std::uint8_t priority;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace media
