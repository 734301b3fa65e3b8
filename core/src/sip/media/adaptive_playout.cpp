#include "sip/media/adaptive_playout.h"

#include <algorithm>
#include <utility>

#include "sip/media/bridge_port.h"
#include "sip/media/time_compressor.h"

namespace media {

namespace {

constexpr int kMaxConcealedFrames = 5;  // then silence
// Delay beyond the target that lasts this many ticks is given back; a
// shorter burst is jitter the target is there to absorb.
constexpr int kExcessTicks = 5;
constexpr std::int64_t kFrameUs = 1000000 / kFramesPerSecond;
// Sounding audio plays at most a quarter faster while delay is given back:
// a splice of up to 10 ms (a low voice's pitch period) every other frame.
constexpr unsigned kCutShare = 4;

}  // namespace

AdaptivePlayout::AdaptivePlayout(std::size_t max_packets) : buffer_(max_packets), plc_(plc_init(nullptr)) {}

AdaptivePlayout::~AdaptivePlayout() {
    if (plc_) plc_free(plc_);
}

bool AdaptivePlayout::put(std::uint16_t seq, std::uint32_t ts, std::span<const std::uint8_t> payload,
                          std::int64_t arrival_us, unsigned rtp_clock) {
    return buffer_.put(seq, ts, payload, arrival_us, rtp_clock);
}

void AdaptivePlayout::restart(unsigned sample_rate) {
    sample_rate_ = sample_rate;
    buffer_.flush();
    held_.reset();
    next_seq_.reset();
    pcm_.clear();
    out_.clear();
    concealed_ = 0;
    last_packet_samples_ = 0;
    excess_ticks_ = 0;
    giving_back_ = false;
    cut_budget_ = 0;
    if (plc_) plc_free(plc_);
    plc_ = plc_init(nullptr);
}

std::int64_t AdaptivePlayout::delay_us() const {
    const auto pending = static_cast<std::int64_t>(pcm_.size() + out_.size()) * 1000000 / sample_rate_;
    return buffer_.buffered_us() + pending;
}

bool AdaptivePlayout::conceal(Decoder& decoder, unsigned samples, std::span<const std::uint8_t> next) {
    if (concealed_ >= kMaxConcealedFrames) return false;
    const std::size_t start = pcm_.size();
    const bool by_codec = next.empty() ? decoder.conceal(samples, pcm_) : decoder.recover(next, samples, pcm_);
    // The loop counts in the samples it asked for.
    pcm_.resize(start + samples, 0);
    if (by_codec) {
        if (plc_) plc_rx(plc_, pcm_.data() + start, static_cast<int>(samples));
    } else if (plc_) {
        plc_fillin(plc_, pcm_.data() + start, static_cast<int>(samples));
    }
    ++concealed_;
    return true;
}

void AdaptivePlayout::decode_into_pcm(Decoder& decoder, unsigned samples, bool conceal_late,
                                      std::uint32_t& discarded) {
    while (pcm_.size() < samples) {
        if (!held_) held_ = buffer_.take();
        if (!held_) {
            if (conceal_late && next_seq_) (void)conceal(decoder, samples);  // nothing arrived in time
            return;
        }
        const auto gap = next_seq_ ? static_cast<std::int16_t>(held_->seq - *next_seq_) : std::int16_t{0};
        // The last packet missing before this one may be carried in it.
        if (gap > 0 && gap <= kMaxConcealedFrames &&
            conceal(decoder, last_packet_samples_ ? last_packet_samples_ : samples,
                    gap == 1 ? std::span<const std::uint8_t>(held_->payload) : std::span<const std::uint8_t>{})) {
            next_seq_ = static_cast<std::uint16_t>(*next_seq_ + 1);
            continue;
        }
        const std::size_t start = pcm_.size();
        const bool ok = decoder.decode(held_->payload, pcm_);
        next_seq_ = static_cast<std::uint16_t>(held_->seq + 1);
        held_.reset();
        if (!ok) {
            pcm_.resize(start);
            ++discarded;
            (void)conceal(decoder, samples);
            continue;
        }
        concealed_ = 0;
        last_packet_samples_ = static_cast<unsigned>(pcm_.size() - start);
        if (plc_) plc_rx(plc_, pcm_.data() + start, static_cast<int>(last_packet_samples_));
    }
}

void AdaptivePlayout::update_giving_back() {
    const std::int64_t excess = delay_us() - buffer_.target_delay_us();
    if (excess > kFrameUs) {
        if (excess_ticks_ < kExcessTicks) ++excess_ticks_;
    } else {
        excess_ticks_ = 0;
    }
    if (excess_ticks_ >= kExcessTicks) giving_back_ = true;
    if (excess <= 0) giving_back_ = false;
    const unsigned frame = sample_rate_ / kFramesPerSecond;
    cut_budget_ = giving_back_ ? std::min(cut_budget_ + frame / kCutShare, frame / 2) : 0;
}

std::optional<std::vector<std::int16_t>> AdaptivePlayout::next_frame(Decoder& decoder, std::uint32_t& discarded) {
    const unsigned samples = sample_rate_ / kFramesPerSecond;
    update_giving_back();
    bool first = true;
    while (out_.size() < samples) {
        // A further frame in one tick only from what has arrived: never
        // concealment in place of audio that is merely late.
        if (!first && buffer_.size() == 0 && !held_ && pcm_.size() < samples) break;
        decode_into_pcm(decoder, samples, first, discarded);
        first = false;
        if (pcm_.size() < samples) break;
        const std::span<const std::int16_t> frame(pcm_.data(), samples);
        const std::int64_t excess = giving_back_ ? delay_us() - buffer_.target_delay_us() : 0;
        if (excess >= kFrameUs && is_silent(frame)) {
            // Left out whole: nothing to hear, so nothing to splice.
        } else if (excess > 0 && cut_budget_ >= std::min<std::int64_t>(samples / 2, excess * sample_rate_ / 1000000)) {
            const auto max_cut = static_cast<unsigned>(std::min<std::int64_t>(cut_budget_, excess * sample_rate_ / 1000000));
            cut_budget_ -= append_shortened(frame, sample_rate_, max_cut, out_);
        } else {
            out_.insert(out_.end(), frame.begin(), frame.end());
        }
        pcm_.erase(pcm_.begin(), pcm_.begin() + samples);
    }
    if (out_.size() < samples) return std::nullopt;
    std::vector<std::int16_t> frame(out_.begin(), out_.begin() + samples);
    out_.erase(out_.begin(), out_.begin() + samples);
    return frame;
}

}  // namespace media
