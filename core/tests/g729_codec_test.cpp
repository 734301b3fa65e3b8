// G.729 as the engine codes it: two 10 ms frames a 20 ms packet, a peer's
// Annex B silence descriptor decoded though we send none, malformed
// payloads refused, and a lost packet concealed by the codec's own erasure.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "sip/media/codecs.h"
#include "support/baresip.h"

namespace {

const media::CodecInfo kG729{"G729", 8000, 8000, 1, 18, "annexb=no"};

TEST(G729Codec, ATonePassesAndSilenceDescriptorsAndLossesAreStoodInFor) {
    auto encoder = media::make_encoder(kG729);
    auto decoder = media::make_decoder(kG729);
    ASSERT_TRUE(encoder && decoder);
    std::vector<std::int16_t> frame(160), heard;
    std::size_t n = 0;
    std::vector<std::vector<std::uint8_t>> packets;
    for (int f = 0; f < 50; ++f) {
        for (auto& s : frame) s = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * n++ / 8000));
        packets.push_back(encoder->encode(frame));
        ASSERT_EQ(packets.back().size(), 20u) << "two whole frames, never a silence descriptor";
    }
    for (const auto& p : packets) ASSERT_TRUE(decoder->decode(p, heard));
    EXPECT_EQ(heard.size(), 50u * 160);
    EXPECT_GT(testsupport::tone_share({8000, heard}, 440).first, 0.8);

    // A frame and a peer's silence descriptor; a silence descriptor alone.
    const std::vector<std::uint8_t> sid = {0x5a, 0x40};
    std::vector<std::uint8_t> with_sid(packets[0].begin(), packets[0].begin() + 10);
    with_sid.push_back(sid[0]);
    with_sid.push_back(sid[1]);
    std::vector<std::int16_t> pcm;
    EXPECT_TRUE(decoder->decode(with_sid, pcm));
    EXPECT_TRUE(decoder->decode(sid, pcm));
    EXPECT_EQ(pcm.size(), 3u * 80);

    // The codec's own concealment continues the tone across a lost packet.
    const std::size_t before = pcm.size();
    EXPECT_TRUE(decoder->conceal(160, pcm));
    EXPECT_EQ(pcm.size(), before + 160);
    EXPECT_FALSE(decoder->conceal(100, pcm)) << "not whole 10 ms frames";

    for (const std::size_t bad : {0u, 5u, 11u, 13u}) {
        const std::vector<std::uint8_t> payload(bad, 0x11);
        const std::size_t at = pcm.size();
        EXPECT_FALSE(decoder->decode(payload, pcm)) << bad;
        EXPECT_EQ(pcm.size(), at);
    }
    EXPECT_TRUE(encoder->encode(std::vector<std::int16_t>(100)).empty()) << "not whole 10 ms frames";
}

}  // namespace
