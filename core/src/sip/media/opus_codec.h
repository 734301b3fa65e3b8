#pragma once
// Opus (RFC 7587) as this engine carries it: mono voice at the RTP clock of
// 48 kHz, held to the wide band the bridge's 16 kHz can carry, with the
// peer's fmtp deciding the rest of what we send; decoded with the
// redundancy (in-band FEC) of the next packet or Opus's own concealment
// where a packet is lost.

#include <memory>
#include <string_view>

#include "sip/media/codecs.h"

namespace media {

// What we ask of a peer's Opus stream and what it may ask of ours.
inline constexpr const char* kOpusFmtp = "useinbandfec=1;maxplaybackrate=16000;sprop-maxcapturerate=16000";

// How we encode for a peer, read from its fmtp and ptime.
struct OpusSendSettings {
    int bitrate = 32000;            // bits per second
    int max_bandwidth_hz = 16000;   // audio bandwidth's sample rate: 8000, 12000 or 16000
    bool inband_fec = false;        // the peer decodes our redundancy
    bool cbr = false;
    unsigned frames_per_packet = 1; // of 20 ms: 1 to 3
};

OpusSendSettings opus_send_settings(const PeerFormat& peer);

std::unique_ptr<Encoder> make_opus_encoder(const PeerFormat& peer);
std::unique_ptr<Decoder> make_opus_decoder();

}  // namespace media
