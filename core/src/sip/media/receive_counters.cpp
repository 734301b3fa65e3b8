#include "sip/media/receive_counters.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace media {

std::int64_t steady_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RxCounters::on_packet(std::uint16_t seq, std::uint32_t ts, std::size_t payload, unsigned rtp_clock) {
    ++packets;
    bytes += static_cast<std::uint32_t>(payload);
    if (!started) {
        started = true;
        base_seq = max_seq = seq;
        seen.assign(seen.size(), false);
        seen[seq % seen.size()] = true;
        unique = 1;
    } else {
        const auto max16 = static_cast<std::uint16_t>(max_seq);
        const auto delta = static_cast<std::int16_t>(seq - max16);
        if (delta > 0) {
            for (int i = 1; i <= delta; ++i) seen[(max16 + i) % seen.size()] = false;
            if (seq < max16) cycles += 65536;
            max_seq = cycles + seq;
            seen[seq % seen.size()] = true;
            ++unique;
        } else if (delta == 0 || seen[seq % seen.size()] || -delta >= static_cast<int>(seen.size())) {
            ++dup;
        } else {
            seen[seq % seen.size()] = true;
            ++reorder;
            ++unique;
        }
    }
    if (rtp_clock > 0) {
        const double arrival = static_cast<double>(steady_now_us()) * rtp_clock / 1e6;
        const double transit = arrival - ts;
        if (last_transit) {
            jitter += (std::fabs(transit - *last_transit) - jitter) / 16.0;
            const double us = jitter * 1e6 / rtp_clock;
            jitter_sum_us += us;
            ++jitter_samples;
            jitter_max_us = std::max(jitter_max_us, us);
        }
        last_transit = transit;
    }
}

std::uint32_t RxCounters::lost() const {
    if (!started) return 0;
    const std::int64_t expected = static_cast<std::int64_t>(max_seq) - base_seq + 1;
    return static_cast<std::uint32_t>(std::max<std::int64_t>(expected - unique, 0));
}

void Figure::add(double v) {
    sum += v;
    ++count;
    max = std::max(max, v);
}

std::int32_t Figure::mean() const { return count ? static_cast<std::int32_t>(std::lround(sum / count)) : 0; }

std::int32_t Figure::maximum() const { return static_cast<std::int32_t>(std::lround(max)); }

}  // namespace media
