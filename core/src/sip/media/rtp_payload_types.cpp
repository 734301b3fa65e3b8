#include "sip/media/rtp_payload_types.h"

#include <array>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace media {

namespace {

struct StaticEntry {
    int pt;
    const char* name;
    unsigned clock;
    unsigned channels;
};

// RFC 3551, table 4 (1 and 2 are reserved, 19 is no longer assigned).
constexpr std::array<StaticEntry, 17> kStaticAudio{{
    {0, "PCMU", 8000, 1},   {3, "GSM", 8000, 1},     {4, "G723", 8000, 1},   {5, "DVI4", 8000, 1},
    {6, "DVI4", 16000, 1},  {7, "LPC", 8000, 1},     {8, "PCMA", 8000, 1},   {9, "G722", 8000, 1},
    {10, "L16", 44100, 2},  {11, "L16", 44100, 1},   {12, "QCELP", 8000, 1}, {13, "CN", 8000, 1},
    {14, "MPA", 90000, 1},  {15, "G728", 8000, 1},   {16, "DVI4", 11025, 1}, {17, "DVI4", 22050, 1},
    {18, "G729", 8000, 1},
}};

}  // namespace

std::optional<PayloadFormat> static_audio_format(int payload_type) {
    for (const auto& entry : kStaticAudio)
        if (entry.pt == payload_type) return PayloadFormat{entry.name, entry.clock, entry.channels};
    return std::nullopt;
}

std::optional<PayloadFormat> remote_format(const struct sdp_format& format) {
    if (str_isset(format.name)) return PayloadFormat{format.name, format.srate, format.ch ? format.ch : 1u};
    // Only an identifier that is the static number itself ("0", not "00" or "0x").
    if (!format.id || format.pt < 0 || format.pt >= kFirstDynamicPayloadType || std::to_string(format.pt) != format.id)
        return std::nullopt;
    return static_audio_format(format.pt);
}

}  // namespace media
