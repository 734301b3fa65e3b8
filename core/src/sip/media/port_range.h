#pragma once
// The UDP ports a call's media sockets may bind to, both ends included.

#include <cstdint>

namespace media {

struct PortRange {
    std::uint16_t lowest = 1024;
    std::uint16_t highest = 65535;
};

// Whether the range holds a pair for RTP and RTCP: an even port and the one
// above it.
constexpr bool holds_rtp_pair(PortRange range) {
    const unsigned even = range.lowest + (range.lowest & 1u);
    return range.lowest >= 1 && even + 1 <= range.highest;
}

}  // namespace media
