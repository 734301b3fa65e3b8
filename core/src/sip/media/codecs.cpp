#include "sip/media/codecs.h"

#include <gsm.h>
#include <speex/speex.h>
#include <spandsp.h>

#include <cstdint>
extern "C" {
#include <rem_g711.h>
}

#include <algorithm>

#include "common/ascii.h"
#include "sip/media/g729_codec.h"
#include "sip/media/opus_codec.h"

namespace media {

std::string CodecInfo::id() const {
    return encoding + "/" + std::to_string(rtp_clock) + "/" + std::to_string(channels);
}

namespace {

// ---- G.711 ----
class G711Encoder final : public Encoder {
public:
    explicit G711Encoder(bool ulaw) : ulaw_(ulaw) {}
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) override {
        std::vector<std::uint8_t> out(pcm.size());
        for (std::size_t i = 0; i < pcm.size(); ++i) out[i] = ulaw_ ? g711_pcm2ulaw(pcm[i]) : g711_pcm2alaw(pcm[i]);
        return out;
    }

private:
    bool ulaw_;
};

class G711Decoder final : public Decoder {
public:
    explicit G711Decoder(bool ulaw) : ulaw_(ulaw) {}
    bool decode(std::span<const std::uint8_t> payload, std::vector<std::int16_t>& pcm) override {
        if (payload.empty()) return false;
        for (std::uint8_t b : payload) pcm.push_back(ulaw_ ? g711_ulaw2pcm(b) : g711_alaw2pcm(b));
        return true;
    }

private:
    bool ulaw_;
};

// ---- G.722 (64 kbit/s, 16 kHz audio) ----
class G722Encoder final : public Encoder {
public:
    G722Encoder() : state_(g722_encode_init(nullptr, 64000, 0)) {}
    ~G722Encoder() override {
        if (state_) g722_encode_free(state_);
    }
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) override {
        if (!state_) return {};
        std::vector<std::uint8_t> out(pcm.size() / 2 + 1);
        const int n = g722_encode(state_, out.data(), pcm.data(), static_cast<int>(pcm.size()));
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

private:
    g722_encode_state_t* state_;
};

class G722Decoder final : public Decoder {
public:
    G722Decoder() : state_(g722_decode_init(nullptr, 64000, 0)) {}
    ~G722Decoder() override {
        if (state_) g722_decode_free(state_);
    }
    bool decode(std::span<const std::uint8_t> payload, std::vector<std::int16_t>& pcm) override {
        if (!state_ || payload.empty()) return false;
        const std::size_t start = pcm.size();
        pcm.resize(start + payload.size() * 2);
        const int n = g722_decode(state_, pcm.data() + start, payload.data(), static_cast<int>(payload.size()));
        pcm.resize(start + static_cast<std::size_t>(std::max(n, 0)));
        return n > 0;
    }

private:
    g722_decode_state_t* state_;
};

// ---- GSM 06.10 full rate ----
constexpr std::size_t kGsmFrameBytes = 33;
constexpr std::size_t kGsmFrameSamples = 160;

class GsmEncoder final : public Encoder {
public:
    GsmEncoder() : state_(gsm_create()) {}
    ~GsmEncoder() override {
        if (state_) gsm_destroy(state_);
    }
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) override {
        if (!state_ || pcm.size() != kGsmFrameSamples) return {};
        std::vector<gsm_signal> in(pcm.begin(), pcm.end());
        std::vector<std::uint8_t> out(kGsmFrameBytes);
        gsm_encode(state_, in.data(), out.data());
        return out;
    }

private:
    gsm state_;
};

class GsmDecoder final : public Decoder {
public:
    GsmDecoder() : state_(gsm_create()) {}
    ~GsmDecoder() override {
        if (state_) gsm_destroy(state_);
    }
    bool decode(std::span<const std::uint8_t> payload, std::vector<std::int16_t>& pcm) override {
        if (!state_ || payload.empty() || payload.size() % kGsmFrameBytes != 0) return false;
        for (std::size_t at = 0; at < payload.size(); at += kGsmFrameBytes) {
            std::uint8_t frame[kGsmFrameBytes];
            std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), kGsmFrameBytes, frame);
            gsm_signal out[kGsmFrameSamples];
            if (gsm_decode(state_, frame, out) != 0) return false;
            pcm.insert(pcm.end(), std::begin(out), std::end(out));
        }
        return true;
    }

private:
    gsm state_;
};

// ---- Speex (narrow, wide, ultra-wide band) ----
const SpeexMode* speex_mode_for(unsigned rate) {
    switch (rate) {
        case 8000: return speex_lib_get_mode(SPEEX_MODEID_NB);
        case 16000: return speex_lib_get_mode(SPEEX_MODEID_WB);
        case 32000: return speex_lib_get_mode(SPEEX_MODEID_UWB);
        default: return nullptr;
    }
}

class SpeexEncoder final : public Encoder {
public:
    explicit SpeexEncoder(unsigned rate) {
        if (const SpeexMode* mode = speex_mode_for(rate)) state_ = speex_encoder_init(mode);
        if (state_) {
            int quality = 8;
            speex_encoder_ctl(state_, SPEEX_SET_QUALITY, &quality);
            speex_encoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frame_size_);
        }
        speex_bits_init(&bits_);
    }
    ~SpeexEncoder() override {
        speex_bits_destroy(&bits_);
        if (state_) speex_encoder_destroy(state_);
    }
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) override {
        if (!state_ || static_cast<int>(pcm.size()) != frame_size_) return {};
        std::vector<spx_int16_t> in(pcm.begin(), pcm.end());
        speex_bits_reset(&bits_);
        speex_encode_int(state_, in.data(), &bits_);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(speex_bits_nbytes(&bits_)) + 8);
        const int n = speex_bits_write(&bits_, reinterpret_cast<char*>(out.data()), static_cast<int>(out.size()));
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }

private:
    void* state_ = nullptr;
    int frame_size_ = 0;
    SpeexBits bits_;
};

class SpeexDecoder final : public Decoder {
public:
    explicit SpeexDecoder(unsigned rate) {
        if (const SpeexMode* mode = speex_mode_for(rate)) state_ = speex_decoder_init(mode);
        if (state_) {
            int enhance = 1;
            speex_decoder_ctl(state_, SPEEX_SET_ENH, &enhance);
            speex_decoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frame_size_);
        }
        speex_bits_init(&bits_);
    }
    ~SpeexDecoder() override {
        speex_bits_destroy(&bits_);
        if (state_) speex_decoder_destroy(state_);
    }
    bool decode(std::span<const std::uint8_t> payload, std::vector<std::int16_t>& pcm) override {
        constexpr int kMaxFramesPerPacket = 10;
        constexpr int kPaddingBits = 8;  // fewer bits than this left over are padding
        if (!state_ || payload.empty() || frame_size_ <= 0) return false;
        speex_bits_read_from(&bits_, reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()));
        std::vector<spx_int16_t> out(static_cast<std::size_t>(frame_size_));
        int frames = 0;
        while (frames < kMaxFramesPerPacket && speex_bits_remaining(&bits_) >= kPaddingBits) {
            const int ret = speex_decode_int(state_, &bits_, out.data());
            if (ret == -1) break;  // end of stream
            if (ret != 0) return false;
            pcm.insert(pcm.end(), out.begin(), out.end());
            ++frames;
        }
        return frames > 0;
    }

private:
    void* state_ = nullptr;
    int frame_size_ = 0;
    SpeexBits bits_;
};

// ---- L16: big-endian linear PCM ----
class L16Encoder final : public Encoder {
public:
    std::vector<std::uint8_t> encode(std::span<const std::int16_t> pcm) override {
        std::vector<std::uint8_t> out(pcm.size() * 2);
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            const auto v = static_cast<std::uint16_t>(pcm[i]);
            out[2 * i] = static_cast<std::uint8_t>(v >> 8);
            out[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
        }
        return out;
    }
};

class L16Decoder final : public Decoder {
public:
    bool decode(std::span<const std::uint8_t> payload, std::vector<std::int16_t>& pcm) override {
        if (payload.size() < 2) return false;
        for (std::size_t i = 0; i + 1 < payload.size(); i += 2)
            pcm.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(payload[i] << 8 | payload[i + 1])));
        return true;
    }
};

// The built-in order and default priorities: Opus first, then G.711,
// G.722, the Speex modes and GSM; G.729 and L16 are available but off until
// asked for. Opus is always "opus/48000/2" in SDP (RFC 7587), whatever is
// sent in it.
std::vector<std::pair<CodecInfo, std::uint8_t>> builtin_codecs() {
    return {
        {{"opus", 48000, 48000, 2, 111, kOpusFmtp}, 135},
        {{"PCMU", 8000, 8000, 1, 0, ""}, 134},
        {{"PCMA", 8000, 8000, 1, 8, ""}, 133},
        {{"G722", 8000, 16000, 1, 9, ""}, 132},
        {{"speex", 16000, 16000, 1, 96, ""}, 131},
        {{"speex", 8000, 8000, 1, 97, ""}, 130},
        {{"speex", 32000, 32000, 1, 98, ""}, 129},
        {{"GSM", 8000, 8000, 1, 3, ""}, 128},
        {{"G729", 8000, 8000, 1, 18, kG729Fmtp}, 0},
        {{"L16", 16000, 16000, 1, 99, ""}, 0},
        {{"L16", 8000, 8000, 1, 100, ""}, 0},
    };
}

// One row per codec family: how its frames are made and read. A family
// covers every rate the built-in list offers it at.
struct CodecFamily {
    const char* name;  // lower case, as priorities name it
    std::unique_ptr<Encoder> (*make_encoder)(const CodecInfo& codec, const PeerFormat& peer);
    std::unique_ptr<Decoder> (*make_decoder)(const CodecInfo& codec);
};

// Codecs made the same way whatever the call: no rate or peer parameter.
template <class T, auto... Args>
std::unique_ptr<Encoder> plain_encoder(const CodecInfo&, const PeerFormat&) {
    return std::make_unique<T>(Args...);
}
template <class T, auto... Args>
std::unique_ptr<Decoder> plain_decoder(const CodecInfo&) {
    return std::make_unique<T>(Args...);
}

std::unique_ptr<Encoder> opus_encoder(const CodecInfo&, const PeerFormat& peer) { return make_opus_encoder(peer); }
std::unique_ptr<Decoder> opus_decoder(const CodecInfo&) { return make_opus_decoder(); }
std::unique_ptr<Encoder> g729_encoder(const CodecInfo&, const PeerFormat&) { return make_g729_encoder(); }
std::unique_ptr<Decoder> g729_decoder(const CodecInfo&) { return make_g729_decoder(); }
std::unique_ptr<Encoder> speex_encoder(const CodecInfo& codec, const PeerFormat&) {
    return std::make_unique<SpeexEncoder>(codec.sample_rate);
}
std::unique_ptr<Decoder> speex_decoder(const CodecInfo& codec) { return std::make_unique<SpeexDecoder>(codec.sample_rate); }

constexpr CodecFamily kFamilies[] = {
    {"opus", opus_encoder, opus_decoder},
    {"pcmu", plain_encoder<G711Encoder, true>, plain_decoder<G711Decoder, true>},
    {"pcma", plain_encoder<G711Encoder, false>, plain_decoder<G711Decoder, false>},
    {"g722", plain_encoder<G722Encoder>, plain_decoder<G722Decoder>},
    {"speex", speex_encoder, speex_decoder},
    {"gsm", plain_encoder<GsmEncoder>, plain_decoder<GsmDecoder>},
    {"g729", g729_encoder, g729_decoder},
    {"l16", plain_encoder<L16Encoder>, plain_decoder<L16Decoder>},
};

const CodecFamily* family_of(const CodecInfo& codec) {
    const std::string name = orl::ascii_lower(codec.encoding);
    for (const CodecFamily& family : kFamilies)
        if (name == family.name) return &family;
    return nullptr;
}

}  // namespace

std::vector<std::string> codec_families() {
    std::vector<std::string> out;
    for (const auto& [info, priority] : builtin_codecs()) {
        std::string family = orl::ascii_lower(info.encoding);
        if (std::find(out.begin(), out.end(), family) == out.end()) out.push_back(std::move(family));
    }
    return out;
}

std::unique_ptr<Encoder> make_encoder(const CodecInfo& codec, const PeerFormat& peer) {
    if (const CodecFamily* family = family_of(codec)) return family->make_encoder(codec, peer);
    return nullptr;
}

std::unique_ptr<Decoder> make_decoder(const CodecInfo& codec) {
    if (const CodecFamily* family = family_of(codec)) return family->make_decoder(codec);
    return nullptr;
}

CodecRegistry::CodecRegistry() {
    for (auto& [info, prio] : builtin_codecs()) entries_.push_back({info, prio});
}

Status CodecRegistry::set_priority(const std::string& id_prefix, std::uint8_t priority) {
    const bool all = id_prefix.empty() || id_prefix == "*";
    const std::string wanted = orl::ascii_lower(id_prefix);
    std::lock_guard lock(mutex_);
    bool matched = false;
    for (auto& e : entries_) {
        if (all || orl::ascii_lower(e.info.id()).starts_with(wanted)) {
            e.priority = priority;
            matched = true;
        }
    }
    return matched ? kSuccess : kENotFound;
}

std::optional<std::uint8_t> CodecRegistry::priority(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.info.id() == id) return e.priority;
    return std::nullopt;
}

std::vector<CodecInfo> CodecRegistry::enabled() const {
    std::vector<Entry> sorted;
    {
        std::lock_guard lock(mutex_);
        sorted = entries_;
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.priority > b.priority; });
    std::vector<CodecInfo> out;
    for (const auto& e : sorted)
        if (e.priority > 0) out.push_back(e.info);
    return out;
}

std::optional<CodecInfo> CodecRegistry::find(const std::string& encoding, unsigned rtp_clock) const {
    const std::string name = orl::ascii_lower(encoding);
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (orl::ascii_lower(e.info.encoding) == name && e.info.rtp_clock == rtp_clock) return e.info;
    return std::nullopt;
}

}  // namespace media
