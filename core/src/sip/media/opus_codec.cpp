#include "sip/media/opus_codec.h"

#include <opus.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "common/ascii.h"

namespace media {

namespace {

constexpr int kOpusRate = 48000;
constexpr int kFrameSamples = kOpusRate / 50;
constexpr int kMaxFramesPerPacket = 3;   // 60 ms, the longest the jitter buffer is sized for
constexpr int kMaxPacketSamples = 5760;  // 120 ms, the longest Opus packet
constexpr int kMaxPayloadBytes = 1500;
// Loss the encoder plans its redundancy for: below it libopus sends none.
constexpr int kExpectedLossPercent = 10;
// RFC 7587's bounds of maxaveragebitrate.
constexpr int kMinBitrate = 6000;
constexpr int kMaxBitrate = 510000;

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The value of `key` in "a=1;b=2" (names without regard to case), or none.
std::optional<unsigned> fmtp_number(std::string_view fmtp, std::string_view key) {
    while (!fmtp.empty()) {
        const std::size_t end = fmtp.find(';');
        const std::string_view item = trim(fmtp.substr(0, end));
        fmtp = end == std::string_view::npos ? std::string_view{} : fmtp.substr(end + 1);
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        if (orl::ascii_lower(std::string(trim(item.substr(0, eq)))) != key) continue;
        const std::string_view value = trim(item.substr(eq + 1));
        unsigned n = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec != std::errc{} || ptr != value.data() + value.size()) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

int opus_bandwidth(int max_bandwidth_hz) {
    if (max_bandwidth_hz <= 8000) return OPUS_BANDWIDTH_NARROWBAND;
    if (max_bandwidth_hz <= 12000) return OPUS_BANDWIDTH_MEDIUMBAND;
    return OPUS_BANDWIDTH_WIDEBAND;
}

class OpusVoiceEncoder final : public Encoder {
public:
    explicit OpusVoiceEncoder(const OpusSendSettings& settings) : frames_(settings.frames_per_packet) {
        int err = OPUS_OK;
        state_ = opus_encoder_create(kOpusRate, 1, OPUS_APPLICATION_VOIP, &err);
        if (err != OPUS_OK) state_ = nullptr;
        if (!state_) return;
        (void)opus_encoder_ctl(state_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        (void)opus_encoder_ctl(state_, OPUS_SET_BITRATE(settings.bitrate));
        (void)opus_encoder_ctl(state_, OPUS_SET_MAX_BANDWIDTH(opus_bandwidth(settings.max_bandwidth_hz)));
        (void)opus_encoder_ctl(state_, OPUS_SET_VBR(settings.cbr ? 0 : 1));
        (void)opus_encoder_ctl(state_, OPUS_SET_INBAND_FEC(settings.inband_fec ? 1 : 0));
        (void)opus_encoder_ctl(state_, OPUS_SET_PACKET_LOSS_PERC(settings.inband_fec ? kExpectedLossPercent : 0));
    }
    ~OpusVoiceEncoder() override {
        if (state_) opus_encoder_destroy(state_);
    }
    OpusVoiceEncoder(const OpusVoiceEncoder&) = delete;
    OpusVoiceEncoder& operator=(const OpusVoiceEncoder&) = delete;

    std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) override {
        if (!state_ || pcm.size() != static_cast<std::size_t>(kFrameSamples)) return {};
        gathered_.insert(gathered_.end(), pcm.begin(), pcm.end());
        if (gathered_.size() < frames_ * static_cast<std::size_t>(kFrameSamples)) return {};
        std::vector<std::uint8_t> out(kMaxPayloadBytes);
        const int n = opus_encode(state_, gathered_.data(), static_cast<int>(gathered_.size()), out.data(),
                                  static_cast<opus_int32>(out.size()));
        gathered_.clear();
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

private:
    ::OpusEncoder* state_ = nullptr;
    unsigned frames_;
    std::vector<std::int16_t> gathered_;
};

class OpusVoiceDecoder final : public Decoder {
public:
    OpusVoiceDecoder() {
        int err = OPUS_OK;
        state_ = opus_decoder_create(kOpusRate, 1, &err);
        if (err != OPUS_OK) state_ = nullptr;
    }
    ~OpusVoiceDecoder() override {
        if (state_) opus_decoder_destroy(state_);
    }
    OpusVoiceDecoder(const OpusVoiceDecoder&) = delete;
    OpusVoiceDecoder& operator=(const OpusVoiceDecoder&) = delete;

    bool decode(std::span<const std::uint8_t> payload, std::vector<std::int16_t>& pcm) override {
        if (!state_ || payload.empty()) return false;
        return run(payload, kMaxPacketSamples, false, pcm);
    }

    bool conceal(unsigned samples, std::vector<std::int16_t>& pcm) override {
        return state_ && valid_length(samples) && run({}, static_cast<int>(samples), false, pcm);
    }

    // libopus conceals by itself when `next` carries no redundancy.
    bool recover(std::span<const std::uint8_t> next, unsigned samples, std::vector<std::int16_t>& pcm) override {
        if (!state_ || next.empty() || !valid_length(samples)) return false;
        return run(next, static_cast<int>(samples), true, pcm);
    }

private:
    // Opus rebuilds whole 2.5 ms steps only.
    static bool valid_length(unsigned samples) {
        return samples > 0 && samples <= static_cast<unsigned>(kMaxPacketSamples) && samples % (kOpusRate / 400) == 0;
    }

    bool run(std::span<const std::uint8_t> data, int samples, bool fec, std::vector<std::int16_t>& pcm) {
        const std::size_t start = pcm.size();
        pcm.resize(start + static_cast<std::size_t>(samples));
        const int n = opus_decode(state_, data.empty() ? nullptr : data.data(), static_cast<opus_int32>(data.size()),
                                  pcm.data() + start, samples, fec ? 1 : 0);
        pcm.resize(start + static_cast<std::size_t>(std::max(n, 0)));
        return n > 0;
    }

    ::OpusDecoder* state_ = nullptr;
};

}  // namespace

OpusSendSettings opus_send_settings(const PeerFormat& peer) {
    OpusSendSettings out;
    if (auto rate = fmtp_number(peer.fmtp, "maxaveragebitrate"))
        out.bitrate = std::clamp(static_cast<int>(std::min(*rate, static_cast<unsigned>(kMaxBitrate))), kMinBitrate,
                                 out.bitrate);
    if (auto rate = fmtp_number(peer.fmtp, "maxplaybackrate"); rate && *rate > 0)
        out.max_bandwidth_hz = std::min(out.max_bandwidth_hz, static_cast<int>(std::min(*rate, 48000u)));
    out.inband_fec = fmtp_number(peer.fmtp, "useinbandfec") == 1u;
    out.cbr = fmtp_number(peer.fmtp, "cbr") == 1u;
    if (peer.ptime_ms >= 20)
        out.frames_per_packet = std::clamp(peer.ptime_ms / 20, 1u, static_cast<unsigned>(kMaxFramesPerPacket));
    return out;
}

std::unique_ptr<Encoder> make_opus_encoder(const PeerFormat& peer) {
    return std::make_unique<OpusVoiceEncoder>(opus_send_settings(peer));
}

std::unique_ptr<Decoder> make_opus_decoder() { return std::make_unique<OpusVoiceDecoder>(); }

}  // namespace media
