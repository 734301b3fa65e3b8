// SRTP between two call streams in one process, on 127.0.0.1, SDP offered
// and answered in memory: every pairing of the disabled, optional and
// mandatory modes, and keys a stream must not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sip/media/audio_stream.h"
#include "sip/media/bridge_port.h"
#include "sip/media/conference_bridge.h"
#include "sip/media/sdes.h"
#include "sip/stack/libre_loop.h"
#include "sip/stack/libre_media.h"
#include "support/audio_ports.h"

#include <re.h>

namespace {

using namespace std::chrono_literals;
using media::SrtpMode;

// A sine on one side, and what the other side hears gathered on the way out.
using Ear = testsupport::ProbePort;
using SinePort = testsupport::TonePort;

std::string to_text(struct mbuf* mb) { return mb ? std::string(reinterpret_cast<char*>(mb->buf), mb->end) : ""; }

// Decodes `text` into `sess` as an offer or an answer.
int decode_text(struct sdp_session* sess, const std::string& text, bool offer) {
    struct mbuf* mb = mbuf_alloc(text.size() + 1);
    mbuf_write_str(mb, text.c_str());
    mb->pos = 0;
    const int err = sdp_decode(sess, mb, offer);
    mem_deref(mb);
    return err;
}

// Replaces every match of `from` in `text`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The key in the first `a=crypto` line of `sdp`.
std::string first_key(const std::string& sdp) {
    const std::size_t at = sdp.find("inline:");
    return at == std::string::npos ? "" : sdp.substr(at + 7, 40);
}

using Edit = std::string (*)(const std::string&);
std::string unchanged(const std::string& sdp) { return sdp; }

class SrtpPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        sipstack::MediaConfig config;
        config.echo_tail_ms = 0;
        config.noise_suppression = false;
        ASSERT_EQ(media_.init(config, "null"), sipstack::kSuccess);
        ASSERT_EQ(media_.set_codec_priority("*", 0), sipstack::kSuccess);
        ASSERT_EQ(media_.set_codec_priority("PCMU", 200), sipstack::kSuccess);
        ASSERT_EQ(loop_.start(), sipstack::kSuccess);
    }
    void TearDown() override {
        (void)loop_.run([this] {
            a_.reset();
            b_.reset();
            sess_a_ = static_cast<struct sdp_session*>(mem_deref(sess_a_));
            sess_b_ = static_cast<struct sdp_session*>(mem_deref(sess_b_));
        });
        loop_.stop([] { re_cancel(); });
        media_.shutdown();
    }

    struct Outcome {
        std::string offer, answer;
        sipstack::Status offer_check = -1;  // B on A's offer
        sipstack::Status status_a = -1, status_b = -1;
    };

    // A offers, B answers; `edit_offer` and `edit_answer` stand for the wire.
    Outcome negotiate(SrtpMode mode_a, SrtpMode mode_b, Edit edit_offer = unchanged, Edit edit_answer = unchanged) {
        Outcome out;
        (void)loop_.run([&] {
            a_.reset();
            b_.reset();
            sess_a_ = static_cast<struct sdp_session*>(mem_deref(sess_a_));
            sess_b_ = static_cast<struct sdp_session*>(mem_deref(sess_b_));
            struct sa local;
            sa_set_str(&local, "127.0.0.1", 0);
            sdp_session_alloc(&sess_a_, &local);
            sdp_session_alloc(&sess_b_, &local);
            a_ = media::AudioStream::create(media_.streams(), sess_a_, local, mode_a, &out.status_a);
            b_ = media::AudioStream::create(media_.streams(), sess_b_, local, mode_b, &out.status_b);
            if (!a_ || !b_) return;
            struct mbuf* mb = nullptr;
            sdp_encode(&mb, sess_a_, true);
            out.offer = edit_offer(to_text(mb));
            mb = static_cast<struct mbuf*>(mem_deref(mb));
            if (decode_text(sess_b_, out.offer, true) != 0) return;
            out.offer_check = b_->check_offer();
            if (out.offer_check != sipstack::kSuccess) return;
            sdp_encode(&mb, sess_b_, false);
            out.answer = edit_answer(to_text(mb));
            mem_deref(mb);
            if (decode_text(sess_a_, out.answer, false) != 0) return;
            out.status_a = a_->apply_negotiation();
            out.status_b = b_->apply_negotiation();
        });
        return out;
    }

    bool srtp_active(media::AudioStream& s) {
        bool active = false;
        (void)loop_.run([&] { active = s.srtp_active(); });
        return active;
    }

    // A plays 1000 Hz and B 600 Hz for a moment: what each heard of the other.
    // A's discarded packets so far: each is one that A would have heard.
    std::uint64_t discarded_at_a() {
        sipstack::StreamStat at_a;
        (void)loop_.run([&] { (void)a_->stat(&at_a); });
        return at_a.rx_discard;
    }

    // Listens until `enough` holds for what each side has heard at best, or
    // for about fifteen seconds; by default, until both hear the other.
    std::pair<double, double> exchange_tones(
        const std::function<bool(const std::pair<double, double>&)>& enough = [](const auto& heard) {
            return heard.first > 0.9 && heard.second > 0.9;
        }) {
        auto tone_a = std::make_shared<SinePort>(1000), tone_b = std::make_shared<SinePort>(600);
        auto ear_a = std::make_shared<Ear>(), ear_b = std::make_shared<Ear>();
        int slot_a = -1, slot_b = -1;
        (void)loop_.run([&] {
            slot_a = a_->bridge_port();
            slot_b = b_->bridge_port();
        });
        if (slot_a < 0 || slot_b < 0) return {0, 0};
        auto& bridge = media_.bridge();
        const int ta = bridge.add_port(tone_a), tb = bridge.add_port(tone_b);
        const int ea = bridge.add_port(ear_a), eb = bridge.add_port(ear_b);
        (void)media_.link_ports(ta, slot_a);
        (void)media_.link_ports(tb, slot_b);
        (void)media_.link_ports(slot_a, ea);
        (void)media_.link_ports(slot_b, eb);
        // A busy machine fills the playout buffers late and splices what a
        // late clock left out, so each side's best quarter second counts: a
        // wrong key or suite never gives one, a late clock does not stop one.
        std::pair<double, double> heard{0, 0};
        for (int i = 0; i < 150; ++i) {
            std::this_thread::sleep_for(i == 0 ? 900ms : 100ms);
            heard = {std::max(heard.first, ear_b->recent_correlation(1000)),
                     std::max(heard.second, ear_a->recent_correlation(600))};
            if (enough(heard)) break;
        }
        return heard;
    }

    sipstack::LibreMedia media_;
    sipstack::LibreLoop loop_;
    struct sdp_session* sess_a_ = nullptr;
    struct sdp_session* sess_b_ = nullptr;
    std::unique_ptr<media::AudioStream> a_, b_;
};

struct ModeCase {
    const char* name;
    SrtpMode offerer, answerer;
    const char* offer_proto;   // on A's m= line
    bool answerer_takes_offer;
    bool offerer_takes_answer;
    bool srtp;                 // both streams protect their media
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

const ModeCase kModeCases[] = {
    {"DisabledToDisabled", SrtpMode::Disabled, SrtpMode::Disabled, "RTP/AVP", true, true, false},
    {"DisabledToOptional", SrtpMode::Disabled, SrtpMode::Optional, "RTP/AVP", true, true, false},
    {"DisabledToMandatory", SrtpMode::Disabled, SrtpMode::Mandatory, "RTP/AVP", false, false, false},
    {"OptionalToDisabled", SrtpMode::Optional, SrtpMode::Disabled, "RTP/AVP", true, true, false},
    {"OptionalToOptional", SrtpMode::Optional, SrtpMode::Optional, "RTP/AVP", true, true, true},
    {"OptionalToMandatory", SrtpMode::Optional, SrtpMode::Mandatory, "RTP/AVP", false, false, false},
    // The disabled side answers the SAVP line with port 0 and no keys.
    {"MandatoryToDisabled", SrtpMode::Mandatory, SrtpMode::Disabled, "RTP/SAVP", true, false, false},
    {"MandatoryToOptional", SrtpMode::Mandatory, SrtpMode::Optional, "RTP/SAVP", true, true, true},
    {"MandatoryToMandatory", SrtpMode::Mandatory, SrtpMode::Mandatory, "RTP/SAVP", true, true, true},
};

class SrtpModeTable : public SrtpPairTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SrtpModeTable, ProtocolKeysAndAudioFollowBothModes) {
    const ModeCase& c = GetParam();
    const Outcome out = negotiate(c.offerer, c.answerer);
    ASSERT_FALSE(out.offer.empty());
    EXPECT_NE(out.offer.find(std::string(" ") + c.offer_proto + " "), std::string::npos) << out.offer;
    const bool offers_keys = c.offerer != SrtpMode::Disabled;
    EXPECT_EQ(out.offer.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:") != std::string::npos, offers_keys) << out.offer;
    EXPECT_EQ(out.offer.find("a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:") != std::string::npos, offers_keys) << out.offer;

    EXPECT_EQ(out.offer_check == sipstack::kSuccess, c.answerer_takes_offer);
    if (!c.answerer_takes_offer) return;
    EXPECT_EQ(out.status_a == sipstack::kSuccess, c.offerer_takes_answer) << out.answer;
    if (!c.offerer_takes_answer) {
        EXPECT_EQ(out.status_a, sipstack::kENotSup);
        EXPECT_FALSE(srtp_active(*a_));
        return;
    }
    ASSERT_EQ(out.status_b, sipstack::kSuccess);
    // One key line answers ours, with the chosen suite and a key of B's own.
    EXPECT_EQ(out.answer.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:") != std::string::npos, c.srtp) << out.answer;
    EXPECT_EQ(out.answer.find("a=crypto:2"), std::string::npos) << out.answer;
    if (c.srtp) EXPECT_NE(first_key(out.answer), first_key(out.offer));
    EXPECT_NE(out.answer.find(std::string(" ") + c.offer_proto + " "), std::string::npos) << out.answer;
    EXPECT_EQ(srtp_active(*a_), c.srtp);
    EXPECT_EQ(srtp_active(*b_), c.srtp);

    const auto [b_heard, a_heard] = exchange_tones();
    EXPECT_GT(b_heard, 0.9);
    EXPECT_GT(a_heard, 0.9);
}

INSTANTIATE_TEST_SUITE_P(Modes, SrtpModeTable, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Key lines a stream cannot carry: a mandatory answerer refuses the offer,
// an optional one answers without keys and stays plain.
std::string short_key(const std::string& sdp) { return replaced(sdp, "inline:", "inline:QUJD"); }
std::string unknown_suite(const std::string& sdp) {
    return replaced(replaced(sdp, "AES_CM_128_HMAC_SHA1_80", "F8_128_HMAC_SHA1_80"), "AES_CM_128_HMAC_SHA1_32",
                    "F8_128_HMAC_SHA1_32");
}
std::string with_key_index(const std::string& sdp) {
    std::string out;
    for (std::size_t at = 0; at < sdp.size();) {
        const std::size_t end = sdp.find("\r\n", at);
        std::string line = sdp.substr(at, end - at);
        if (line.starts_with("a=crypto:")) line += "|2^20|1:4";
        out += line + "\r\n";
        at = end + 2;
    }
    return out;
}
std::string without_keys(const std::string& sdp) {
    std::string out;
    for (std::size_t at = 0; at < sdp.size();) {
        const std::size_t end = sdp.find("\r\n", at);
        const std::string line = sdp.substr(at, end - at);
        if (!line.starts_with("a=crypto:")) out += line + "\r\n";
        at = end + 2;
    }
    return out;
}

TEST_F(SrtpPairTest, UnusableKeysInAnOfferAreRefusedUnderMandatoryAndIgnoredUnderOptional) {
    for (Edit edit : {short_key, unknown_suite, with_key_index, without_keys}) {
        const Outcome strict = negotiate(SrtpMode::Mandatory, SrtpMode::Mandatory, edit);
        EXPECT_EQ(strict.offer_check, sipstack::kENotSup) << strict.offer;

        // An RTP/AVP offer carrying such lines falls back to plain RTP.
        const Outcome lenient = negotiate(SrtpMode::Optional, SrtpMode::Optional, edit);
        EXPECT_EQ(lenient.offer_check, sipstack::kSuccess) << lenient.offer;
        EXPECT_EQ(lenient.status_a, sipstack::kSuccess);
        EXPECT_EQ(lenient.status_b, sipstack::kSuccess);
        EXPECT_EQ(lenient.answer.find("a=crypto:"), std::string::npos) << lenient.answer;
        EXPECT_FALSE(srtp_active(*a_));
        EXPECT_FALSE(srtp_active(*b_));
    }
}

std::string answer_tag_not_offered(const std::string& sdp) { return replaced(sdp, "a=crypto:1 ", "a=crypto:7 "); }
std::string answer_suite_swapped(const std::string& sdp) {
    return replaced(sdp, "a=crypto:1 AES_CM_128_HMAC_SHA1_80", "a=crypto:1 AES_CM_128_HMAC_SHA1_32");
}

TEST_F(SrtpPairTest, AnAnswerThatDoesNotEchoAnOfferedLineIsRefusedUnderMandatory) {
    for (Edit edit : {answer_tag_not_offered, answer_suite_swapped, without_keys}) {
        const Outcome out = negotiate(SrtpMode::Mandatory, SrtpMode::Mandatory, unchanged, edit);
        EXPECT_EQ(out.status_a, sipstack::kENotSup) << out.answer;
        EXPECT_FALSE(srtp_active(*a_));
    }
    // Optional takes the answer as plain RTP instead.
    const Outcome out = negotiate(SrtpMode::Optional, SrtpMode::Optional, unchanged, answer_tag_not_offered);
    EXPECT_EQ(out.status_a, sipstack::kSuccess);
    EXPECT_FALSE(srtp_active(*a_));
}

// The receiver checks every packet: with another key than the sender's in
// the answer, nothing B sends reaches A's ear, while A still reaches B.
std::string answer_with_other_key(const std::string& sdp) {
    media::SdesCrypto other;
    other.tag = 1;
    (void)media::fresh_sdes_key(other);
    const std::string line = media::format_sdes_crypto(other);
    return replaced(sdp, first_key(sdp), line.substr(line.find("inline:") + 7));
}

TEST_F(SrtpPairTest, PacketsUnderAnotherKeyAreDropped) {
    const Outcome out = negotiate(SrtpMode::Mandatory, SrtpMode::Mandatory, unchanged, answer_with_other_key);
    ASSERT_EQ(out.status_a, sipstack::kSuccess);
    ASSERT_EQ(out.status_b, sipstack::kSuccess);
    // A never hears B, so listening stops once B has heard A and A has
    // thrown away two seconds of B's packets.
    const auto [b_heard, a_heard] = exchange_tones([&](const auto& heard) {
        return heard.first > 0.9 && discarded_at_a() > 100;
    });
    EXPECT_GT(b_heard, 0.9);
    EXPECT_LT(a_heard, 0.2);
    sipstack::StreamStat at_a;
    (void)loop_.run([&] { (void)a_->stat(&at_a); });
    EXPECT_EQ(at_a.rx_packets, 0u);
    EXPECT_GT(at_a.rx_discard, 20u);
}

TEST(SdesCrypto, KeyLinesRoundTripAndOddOnesAreRefused) {
    media::SdesCrypto ours;
    ours.tag = 3;
    ours.suite = media::SrtpSuite::AesCm128HmacSha1_32;
    ASSERT_TRUE(media::fresh_sdes_key(ours));
    const std::string line = media::format_sdes_crypto(ours);
    const auto back = media::parse_sdes_crypto(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tag, 3u);
    EXPECT_EQ(back->suite, ours.suite);
    EXPECT_EQ(back->key, ours.key);
    EXPECT_TRUE(media::parse_sdes_crypto(line + "|2^31"));      // a lifetime is fine
    EXPECT_FALSE(media::parse_sdes_crypto(line + "|1:4"));      // a key index is not
    EXPECT_FALSE(media::parse_sdes_crypto(line + "|2^31|1:4"));
    EXPECT_FALSE(media::parse_sdes_crypto(line + " UNENCRYPTED_SRTP"));
    EXPECT_FALSE(media::parse_sdes_crypto(line + ";inline:" + line.substr(line.find("inline:") + 7)));
    EXPECT_FALSE(media::parse_sdes_crypto("x AES_CM_128_HMAC_SHA1_80 " + line.substr(line.find("inline:"))));
    EXPECT_FALSE(media::parse_sdes_crypto(line.substr(0, line.size() - 4)));
    EXPECT_FALSE(media::parse_sdes_crypto(""));
}

}  // namespace
