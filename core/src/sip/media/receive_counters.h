#pragma once
// What a call stream counts of the packets it receives, the way RTCP
// receivers count them (RFC 3550 A.1, A.8), and running figures in
// microseconds for what RTCP reports back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace media {

// The steady clock in microseconds, as packet arrivals are timed.
std::int64_t steady_now_us();

struct RxCounters {
    bool started = false;
    std::uint32_t base_seq = 0;   // extended
    std::uint32_t max_seq = 0;    // extended
    std::uint32_t cycles = 0;
    std::uint32_t unique = 0;
    std::uint32_t packets = 0, bytes = 0, dup = 0, reorder = 0, discard = 0;
    std::vector<bool> seen = std::vector<bool>(1024, false);
    double jitter = 0;            // RTP units
    std::optional<double> last_transit;
    double jitter_sum_us = 0;
    std::uint64_t jitter_samples = 0;
    double jitter_max_us = 0;

    void on_packet(std::uint16_t seq, std::uint32_t ts, std::size_t payload, unsigned rtp_clock);
    std::uint32_t lost() const;
};

// A running mean and maximum of samples in microseconds.
struct Figure {
    double sum = 0;
    std::uint64_t count = 0;
    double max = 0;
    void add(double v);
    std::int32_t mean() const;
    std::int32_t maximum() const;
};

}  // namespace media
