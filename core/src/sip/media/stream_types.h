#pragma once
// What a call's audio stream reports about itself: its negotiated
// direction, its codec, and its RTCP statistics.

#include <cstdint>
#include <string>

namespace media {

// Direction of one media line as negotiated: None for a disabled or refused line.
enum class MediaDir { None = 0, Encoding = 1, Decoding = 2, EncodingDecoding = 3 };

struct StreamInfo {
    std::string codec_name;   // encoding name, such as "PCMU" or "speex"
    unsigned clock_rate = 0;
};

// RTCP statistics of one stream, as the engine's statistics record carries them.
struct StreamStat {
    std::uint32_t rx_packets = 0, rx_bytes = 0, rx_loss = 0, rx_discard = 0, rx_reorder = 0, rx_dup = 0;
    std::int32_t rx_jitter_mean_us = 0, rx_jitter_max_us = 0;
    std::uint32_t tx_packets = 0, tx_bytes = 0, tx_loss = 0;
    std::int32_t tx_jitter_mean_us = 0, tx_jitter_max_us = 0;
    std::int32_t rtt_mean_us = 0, rtt_max_us = 0;
};

}  // namespace media
