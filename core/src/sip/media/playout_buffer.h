#pragma once
// The receive side's jitter buffer: RTP packets put in as they arrive and
// taken out in sequence order, one decode at a time. It keeps the RFC 3550
// interarrival jitter of what arrives and from it a target delay: enough to
// ride out the jitter the network shows, no more. Playing starts (and starts
// again after the buffer ran dry) once the target is buffered; what piles up
// beyond it (a burst after a stall) is for the decoder to give back, see
// time_compressor.h. Pure bookkeeping: no clock or socket of its own, one
// thread (the loop's).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace media {

class PlayoutBuffer {
public:
    struct Packet {
        std::uint16_t seq = 0;
        std::uint32_t ts = 0;
        std::vector<std::uint8_t> payload;
    };

    // `max_packets`: beyond that the oldest packet goes.
    explicit PlayoutBuffer(std::size_t max_packets = 25) : max_packets_(max_packets) {}

    // Files the packet by sequence number; `arrival_us` is its arrival on a
    // steady clock. False (and nothing kept) for a duplicate or for a packet
    // whose turn has passed. A packet that makes room for itself by pushing
    // out the oldest is kept; the one pushed out counts in dropped().
    bool put(std::uint16_t seq, std::uint32_t ts, std::span<const std::uint8_t> payload, std::int64_t arrival_us,
             unsigned rtp_clock);

    // The next packet in order, or none while the buffer fills up to its target.
    std::optional<Packet> take();

    // Forgets every packet and the sequence (a new codec, a new source); the
    // jitter estimate stays.
    void flush();

    std::size_t size() const { return packets_.size(); }
    // Packets taken in that were thrown away unplayed: pushed out by an
    // overflow or forgotten by a flush. Kept across flushes.
    std::uint32_t dropped() const { return dropped_; }
    // The RFC 3550 interarrival jitter of the packets put, in microseconds.
    double jitter_us() const { return jitter_us_; }
    // How much audio the buffer aims to hold, in microseconds.
    std::int64_t target_delay_us() const;
    // How much audio the queued packets hold, in microseconds: their count
    // times the packet duration seen from the timestamps.
    std::int64_t buffered_us() const;

private:
    void update_timing(std::uint16_t seq, std::uint32_t ts, std::int64_t arrival_us, unsigned rtp_clock);

    std::size_t max_packets_;
    std::deque<Packet> packets_;  // ascending sequence (modulo 2^16)
    std::optional<std::uint16_t> last_taken_;
    bool playing_ = false;
    std::optional<double> last_transit_us_;
    double jitter_us_ = 0;
    std::int64_t packet_us_ = 20000;
    std::optional<std::pair<std::uint16_t, std::uint32_t>> last_put_;  // seq, ts
    std::uint32_t dropped_ = 0;
};

}  // namespace media
