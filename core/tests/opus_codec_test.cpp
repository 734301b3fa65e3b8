// Opus as the engine sends and plays it: what the peer's fmtp and ptime make
// of our stream, a tone through the encoder and decoder (and through a peer's
// stereo stream), and lost packets rebuilt from the next one's redundancy or
// concealed by Opus itself, in the decoder and in the playout.
#include <gtest/gtest.h>

#include <opus.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "sip/media/adaptive_playout.h"
#include "sip/media/codecs.h"
#include "sip/media/opus_codec.h"
#include "support/baresip.h"

namespace {

using media::PeerFormat;

constexpr unsigned kRate = 48000;
constexpr unsigned kFrame = kRate / 50;

const media::CodecInfo kOpus{"opus", 48000, 48000, 2, 111, media::kOpusFmtp};

TEST(OpusCodec, SendSettingsFollowThePeersFmtpAndPtime) {
    struct Case {
        const char* fmtp;
        unsigned ptime;
        int bitrate, bandwidth;
        bool fec, cbr;
        unsigned frames;
    };
    const std::vector<Case> cases = {
        {"", 0, 32000, 16000, false, false, 1},
        {"useinbandfec=1; maxaveragebitrate=20000", 20, 20000, 16000, true, false, 1},
        {"maxaveragebitrate=1000", 0, 6000, 16000, false, false, 1},        // RFC 7587's floor
        {"maxaveragebitrate=128000", 0, 32000, 16000, false, false, 1},     // never above ours
        {"maxaveragebitrate=99999999999", 0, 32000, 16000, false, false, 1},
        {"maxplaybackrate=8000;sprop-maxcapturerate=8000", 0, 32000, 8000, false, false, 1},
        {"MaxPlaybackRate=12000", 0, 32000, 12000, false, false, 1},          // names without case
        {"maxplaybackrate=48000;stereo=1;sprop-stereo=1", 0, 32000, 16000, false, false, 1},
        {"useinbandfec=yes;cbr=1", 0, 32000, 16000, false, true, 1},
        {"minptime=10;useinbandfec=1", 40, 32000, 16000, true, false, 2},
        {"", 60, 32000, 16000, false, false, 3},
        {"", 100, 32000, 16000, false, false, 3},                            // 60 ms at most
        {"", 10, 32000, 16000, false, false, 1},                             // 20 ms at least
    };
    for (const auto& c : cases) {
        const auto s = media::opus_send_settings({c.fmtp, c.ptime});
        EXPECT_EQ(s.bitrate, c.bitrate) << c.fmtp;
        EXPECT_EQ(s.max_bandwidth_hz, c.bandwidth) << c.fmtp;
        EXPECT_EQ(s.inband_fec, c.fec) << c.fmtp;
        EXPECT_EQ(s.cbr, c.cbr) << c.fmtp;
        EXPECT_EQ(s.frames_per_packet, c.frames) << c.fmtp << " ptime " << c.ptime;
    }
}

// `frames` 20 ms frames of a tone that changes pitch every 60 ms, so that a
// lost frame is not simply the one before it again.
std::vector<std::int16_t> changing_tone(std::size_t frames) {
    std::vector<std::int16_t> pcm(frames * kFrame);
    double phase = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double hz = (i / (3 * kFrame)) % 2 ? 1100 : 500;
        phase += 2 * std::numbers::pi * hz / kRate;
        pcm[i] = static_cast<std::int16_t>(8000 * std::sin(phase));
    }
    return pcm;
}

std::vector<std::int16_t> steady_tone(std::size_t frames, double hz) {
    std::vector<std::int16_t> pcm(frames * kFrame);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * hz * i / kRate));
    return pcm;
}

std::vector<std::vector<std::uint8_t>> encode_all(media::Encoder& encoder, const std::vector<std::int16_t>& pcm) {
    std::vector<std::vector<std::uint8_t>> packets;
    for (std::size_t at = 0; at + kFrame <= pcm.size(); at += kFrame) {
        auto payload = encoder.encode(std::span(pcm).subspan(at, kFrame));
        if (!payload.empty()) packets.push_back(std::move(payload));
    }
    return packets;
}

// Signal to error, in dB, of `got` against `want` over the samples both have.
double snr_db(std::span<const std::int16_t> want, std::span<const std::int16_t> got) {
    double signal = 0, error = 0;
    for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
        signal += double(want[i]) * want[i];
        error += (double(want[i]) - got[i]) * (double(want[i]) - got[i]);
    }
    return 10 * std::log10((signal + 1) / (error + 1));
}

TEST(OpusCodec, ATonePassesAndLongerPacketsAndStereoPeersDecodeToMono) {
    const auto tone = steady_tone(60, 500);
    for (unsigned ptime : {20u, 40u, 60u}) {
        auto encoder = media::make_encoder(kOpus, {"useinbandfec=1", ptime});
        auto decoder = media::make_decoder(kOpus);
        ASSERT_TRUE(encoder && decoder);
        const auto packets = encode_all(*encoder, tone);
        EXPECT_EQ(packets.size(), 60u / (ptime / 20)) << ptime;
        std::vector<std::int16_t> heard;
        for (const auto& p : packets) {
            const std::size_t before = heard.size();
            ASSERT_TRUE(decoder->decode(p, heard));
            EXPECT_EQ(heard.size() - before, kFrame * (ptime / 20)) << ptime;
        }
        EXPECT_GT(testsupport::tone_share({kRate, heard}, 500).first, 0.8) << ptime;
    }

    // A peer that sends stereo (its sprop-stereo=1) is heard as one channel.
    int err = 0;
    OpusEncoder* stereo = opus_encoder_create(kRate, 2, OPUS_APPLICATION_VOIP, &err);
    ASSERT_EQ(err, OPUS_OK);
    auto decoder = media::make_decoder(kOpus);
    std::vector<std::int16_t> both(2 * kFrame), heard;
    std::size_t n = 0;
    for (int f = 0; f < 50; ++f) {
        for (std::size_t i = 0; i < kFrame; ++i, ++n)
            both[2 * i] = both[2 * i + 1] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 700 * n / kRate));
        std::vector<std::uint8_t> packet(1500);
        const int len = opus_encode(stereo, both.data(), kFrame, packet.data(), static_cast<opus_int32>(packet.size()));
        ASSERT_GT(len, 0);
        packet.resize(static_cast<std::size_t>(len));
        ASSERT_TRUE(decoder->decode(packet, heard));
    }
    opus_encoder_destroy(stereo);
    EXPECT_EQ(heard.size(), 50 * kFrame);
    EXPECT_GT(testsupport::tone_share({kRate, heard}, 700).first, 0.8);

    std::vector<std::int16_t> none;
    EXPECT_FALSE(decoder->decode({}, none));
    const std::vector<std::uint8_t> junk = {0xff, 0xff, 0xff};
    EXPECT_FALSE(decoder->decode(junk, none));
    EXPECT_FALSE(decoder->conceal(100, none)) << "not a whole 2.5 ms";
    EXPECT_TRUE(none.empty());
}

TEST(OpusCodec, ALostPacketIsRebuiltFromTheNextOnesRedundancy) {
    const auto tone = changing_tone(60);
    auto with_fec = media::make_encoder(kOpus, {"useinbandfec=1", 20});
    auto without = media::make_encoder(kOpus, {"", 20});
    const auto fec_packets = encode_all(*with_fec, tone);
    const auto plain_packets = encode_all(*without, tone);
    ASSERT_EQ(fec_packets.size(), 60u);

    // Each frame where the pitch changes lost in turn: what the complete
    // stream decodes to there, against the rebuilt and the concealed frame.
    for (std::size_t lost : {15u, 21u, 27u, 33u}) {
        auto decode_to = [&](const auto& packets, std::size_t end) {
            auto decoder = media::make_decoder(kOpus);
            std::vector<std::int16_t> pcm;
            for (std::size_t i = 0; i < end; ++i) EXPECT_TRUE(decoder->decode(packets[i], pcm));
            return std::pair(std::move(decoder), std::move(pcm));
        };
        auto [full_decoder, full] = decode_to(fec_packets, lost + 1);
        const std::span<const std::int16_t> want(full.data() + lost * kFrame, kFrame);

        auto [fec_decoder, rebuilt] = decode_to(fec_packets, lost);
        ASSERT_TRUE(fec_decoder->recover(fec_packets[lost + 1], kFrame, rebuilt));
        auto [plc_decoder, concealed] = decode_to(plain_packets, lost);
        ASSERT_TRUE(plc_decoder->conceal(kFrame, concealed));
        ASSERT_EQ(rebuilt.size(), (lost + 1) * kFrame);
        ASSERT_EQ(concealed.size(), (lost + 1) * kFrame);
        const double fec_db = snr_db(want, std::span(rebuilt).subspan(lost * kFrame));
        const double plc_db = snr_db(want, std::span(concealed).subspan(lost * kFrame));
        EXPECT_GT(fec_db, plc_db + 3) << "frame " << lost;
        // The packet after a rebuilt one still decodes in step.
        EXPECT_TRUE(fec_decoder->decode(fec_packets[lost + 1], rebuilt));
    }
}

// The packets of a tone played through the engine's playout with every
// `nth` one lost; what it plays, frame by frame.
std::vector<std::int16_t> play_with_loss(media::Decoder& decoder, const std::vector<std::vector<std::uint8_t>>& packets,
                                         std::size_t nth) {
    media::AdaptivePlayout playout(25);
    playout.restart(kRate);
    std::uint32_t discarded = 0;
    std::vector<std::int16_t> out;
    std::int64_t now = 0;
    for (std::size_t i = 0; i < packets.size() + 4; ++i, now += 20000) {
        if (i < packets.size() && (nth == 0 || i % nth != nth - 1))
            (void)playout.put(static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i * kFrame), packets[i], now, kRate);
        if (auto frame = playout.next_frame(decoder, discarded)) out.insert(out.end(), frame->begin(), frame->end());
    }
    EXPECT_EQ(discarded, 0u);
    return out;
}

// The codec's decoding alone, as a codec without concealment of its own is.
class DecodeOnly final : public media::Decoder {
public:
    explicit DecodeOnly(std::unique_ptr<media::Decoder> inner) : inner_(std::move(inner)) {}
    bool decode(std::span<const std::uint8_t> payload, std::vector<std::int16_t>& pcm) override {
        return inner_->decode(payload, pcm);
    }

private:
    std::unique_ptr<media::Decoder> inner_;
};

TEST(OpusCodec, ThePlayoutFillsLossesFromTheCodecRatherThanItsOwnConcealment) {
    const auto tone = changing_tone(150);
    auto encoder = media::make_encoder(kOpus, {"useinbandfec=1", 20});
    const auto packets = encode_all(*encoder, tone);
    auto reference_decoder = media::make_decoder(kOpus);
    const auto reference = play_with_loss(*reference_decoder, packets, 0);
    ASSERT_GE(reference.size(), 140 * kFrame);

    auto opus_decoder = media::make_decoder(kOpus);
    const auto by_codec = play_with_loss(*opus_decoder, packets, 7);
    DecodeOnly plain(media::make_decoder(kOpus));
    const auto by_playout = play_with_loss(plain, packets, 7);
    ASSERT_EQ(by_codec.size(), reference.size()) << "every lost frame stood in for, none left out";
    ASSERT_EQ(by_playout.size(), reference.size());
    EXPECT_GT(snr_db(reference, by_codec), snr_db(reference, by_playout) + 3);
    EXPECT_GT(snr_db(reference, by_codec), 6);
}

}  // namespace
