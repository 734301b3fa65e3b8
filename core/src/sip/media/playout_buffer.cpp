#include "sip/media/playout_buffer.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// Never less than two packets: one in play while the next arrives, as the
// fixed buffer held before; never more than a fifth of a second of delay
// for jitter alone.
constexpr std::int64_t kMinTargetUs = 40000;
constexpr std::int64_t kMaxTargetUs = 200000;
// Twice the mean deviation covers the arrivals a jittery path spreads out,
// without holding back for the rare outlier (which concealment covers).
constexpr double kJitterFactor = 2.0;

// Packets more than this far behind the last one played mean a new sequence.
constexpr std::int16_t kRestartDistance = 100;

bool seq_before(std::uint16_t a, std::uint16_t b) { return static_cast<std::int16_t>(a - b) < 0; }

}  // namespace

bool PlayoutBuffer::put(std::uint16_t seq, std::uint32_t ts, std::span<const std::uint8_t> payload,
                        std::int64_t arrival_us, unsigned rtp_clock) {
    update_timing(seq, ts, arrival_us, rtp_clock);
    if (last_taken_ && !seq_before(*last_taken_, seq)) {
        // Far behind what played is no late packet but a sequence started
        // anew (the peer's source restarted): follow it.
        if (static_cast<std::int16_t>(*last_taken_ - seq) < kRestartDistance) return false;  // its turn has passed
        flush();
    }

    auto place = packets_.end();
    while (place != packets_.begin()) {
        auto before = std::prev(place);
        if (before->seq == seq) return false;
        if (seq_before(before->seq, seq)) break;
        place = before;
    }
    packets_.insert(place, Packet{seq, ts, std::vector<std::uint8_t>(payload.begin(), payload.end())});
    if (packets_.size() > max_packets_) {
        last_taken_ = packets_.front().seq;
        packets_.pop_front();
        ++dropped_;
    }
    return true;
}

std::optional<PlayoutBuffer::Packet> PlayoutBuffer::take() {
    if (packets_.empty()) {
        playing_ = false;  // ran dry: fill up to the target again before playing on
        return std::nullopt;
    }
    if (!playing_) {
        if (buffered_us() < target_delay_us()) return std::nullopt;
        playing_ = true;
    }
    Packet packet = std::move(packets_.front());
    packets_.pop_front();
    last_taken_ = packet.seq;
    return packet;
}

void PlayoutBuffer::flush() {
    dropped_ += static_cast<std::uint32_t>(packets_.size());
    packets_.clear();
    last_taken_.reset();
    last_put_.reset();
    playing_ = false;
}

std::int64_t PlayoutBuffer::target_delay_us() const {
    const auto wanted = static_cast<std::int64_t>(std::lround(packet_us_ + kJitterFactor * jitter_us_));
    return std::clamp(std::max(wanted, 2 * packet_us_), kMinTargetUs, std::max(kMaxTargetUs, 2 * packet_us_));
}

std::int64_t PlayoutBuffer::buffered_us() const { return static_cast<std::int64_t>(packets_.size()) * packet_us_; }

void PlayoutBuffer::update_timing(std::uint16_t seq, std::uint32_t ts, std::int64_t arrival_us, unsigned rtp_clock) {
    if (rtp_clock == 0) return;
    // RFC 3550 A.8, kept in microseconds.
    const double transit = static_cast<double>(arrival_us) - static_cast<double>(ts) * 1e6 / rtp_clock;
    if (last_transit_us_) {
        double d = std::fabs(transit - *last_transit_us_);
        // The 32-bit timestamp's wrap shows as a jump of hours: not jitter.
        if (d > 60e6) d = 0;
        jitter_us_ += (d - jitter_us_) / 16.0;
    }
    last_transit_us_ = transit;

    // The packet duration, from two packets in a row.
    if (last_put_ && static_cast<std::uint16_t>(last_put_->first + 1) == seq) {
        const auto ticks = static_cast<std::int64_t>(static_cast<std::uint32_t>(ts - last_put_->second));
        const std::int64_t us = ticks * 1000000 / rtp_clock;
        if (us >= 10000 && us <= 120000) packet_us_ = us;
    }
    last_put_ = std::pair{seq, ts};
}

}  // namespace media
