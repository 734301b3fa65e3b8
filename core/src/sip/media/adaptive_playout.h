#pragma once
// The receive side of a call's audio from RTP payloads to 20 ms frames: the
// jitter buffer (playout_buffer.h) in front of the decoder, concealment of
// lost packets (the codec's own where it has one, from the redundancy of the
// packet after the loss where it carries some), and the control of the playout delay. The delay aims at the
// buffer's target, which follows the measured jitter; audio that piles up
// beyond it for longer than a moment (the burst after a network stall) is
// given back: silent frames are left out, the others shortened by pitch
// periods (time_compressor.h), so the delay comes down again without a
// click. Runs on one thread (the stream's loop).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <spandsp.h>

#include "sip/media/codecs.h"
#include "sip/media/playout_buffer.h"

namespace media {

class AdaptivePlayout {
public:
    explicit AdaptivePlayout(std::size_t max_packets);
    ~AdaptivePlayout();
    AdaptivePlayout(const AdaptivePlayout&) = delete;
    AdaptivePlayout& operator=(const AdaptivePlayout&) = delete;

    // A packet of the current codec; false when it is a duplicate or late.
    bool put(std::uint16_t seq, std::uint32_t ts, std::span<const std::uint8_t> payload, std::int64_t arrival_us,
             unsigned rtp_clock);

    // Starts over for a codec of `sample_rate` Hz: every packet and all
    // pending audio go.
    void restart(unsigned sample_rate);

    // The frame (sample_rate / 50 samples) to play this tick, or none while
    // the buffer fills or after a loss that lasted too long. `discarded`
    // counts payloads the decoder refused.
    std::optional<std::vector<std::int16_t>> next_frame(Decoder& decoder, std::uint32_t& discarded);

    // Audio waiting to be played, in microseconds: packets and decoded samples.
    std::int64_t delay_us() const;
    const PlayoutBuffer& buffer() const { return buffer_; }

private:
    // Stands in for one lost payload: the codec's redundancy in `next` (the
    // packet after the loss) or its own concealment, else ours.
    bool conceal(Decoder& decoder, unsigned samples, std::span<const std::uint8_t> next = {});
    void decode_into_pcm(Decoder& decoder, unsigned samples, bool conceal_late, std::uint32_t& discarded);
    void update_giving_back();

    PlayoutBuffer buffer_;
    unsigned sample_rate_ = 8000;
    plc_state_t* plc_ = nullptr;
    // The next sequence number we expect and a packet held back while the
    // frames missing before it are concealed.
    std::optional<std::uint16_t> next_seq_;
    std::optional<PlayoutBuffer::Packet> held_;
    int concealed_ = 0;
    unsigned last_packet_samples_ = 0;
    std::vector<std::int16_t> pcm_;  // decoded, not yet played
    std::vector<std::int16_t> out_;  // ready to play (shortened while giving delay back)
    int excess_ticks_ = 0;           // how long the delay has stayed above the target
    bool giving_back_ = false;
    unsigned cut_budget_ = 0;        // samples a splice may cut now
};

}  // namespace media
