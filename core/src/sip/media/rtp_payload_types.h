#pragma once
// What an SDP format stands for when the description gives no a=rtpmap:
// RFC 4566 lets the static payload types of RFC 3551's audio table go
// without one; a dynamic type without one names no codec.

#include <optional>
#include <string>

struct sdp_format;

namespace media {

// RFC 3551's dynamic payload types.
inline constexpr int kFirstDynamicPayloadType = 96;
inline constexpr int kLastDynamicPayloadType = 127;

struct PayloadFormat {
    std::string name;       // as the SDP names it: "PCMU", "G722"
    unsigned clock = 0;     // the RTP clock rate
    unsigned channels = 1;
};

// RFC 3551's audio payload types 0-18 that have a codec of their own.
std::optional<PayloadFormat> static_audio_format(int payload_type);

// A remote format as its rtpmap names it, or as the static table does when
// it has none; nothing for a format neither names.
std::optional<PayloadFormat> remote_format(const struct sdp_format& format);

}  // namespace media
