// Descriptions a peer may send, well formed or not, read by a call stream as
// the offer of an incoming call and as the answer to our own: none of them
// may throw, a static payload type needs no rtpmap (RFC 4566), and a dynamic
// one without rtpmap names no codec.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

#include "sip/media/audio_stream.h"
#include "sip/media/codecs.h"
#include "sip/stack/libre_loop.h"
#include "sip/stack/libre_media.h"

#include <re.h>

namespace {

// The session lines most cases share; the cases add their media lines.
constexpr const char* kSession = "v=0\no=peer 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n";

// The body the RFC 4475 torture messages carry (LPC with no clock is no
// valid rtpmap), the same with a clock, and RFC 5118's IPv6 session.
constexpr const char* kTortureBody =
    "v=0\no=mhandley 29739 7272939 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n"
    "m=audio 49217 RTP/AVP 0 12\nm=video 3227 RTP/AVP 31\na=rtpmap:31 LPC\n";
constexpr const char* kTortureBodyWithClock =
    "v=0\no=mhandley 29739 7272939 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n"
    "m=audio 49217 RTP/AVP 0 12\nm=video 3227 RTP/AVP 31\na=rtpmap:31 LPC/90000\n";
constexpr const char* kIpv6Body =
    "v=0\no=assistant 971731711378798081 0 IN IP6 2001:db8::20\ns=Live video feed for today's meeting\n"
    "c=IN IP6 2001:db8::20\nt=3338481189 3370017201\nm=audio 6000 RTP/AVP 2\na=rtpmap:2 G726-32/8000\n"
    "m=video 6024 RTP/AVP 107\na=rtpmap:107 H263-1998/90000\n";
// A multipart body (RFC 4475's mpart01) and a body of an unknown type (invut):
// the session layer hands either to the SDP reader as it stands.
constexpr const char* kMultipartBody =
    "--7a9cbec02ceef655\nContent-Type: application/sdp\nContent-Transfer-Encoding: binary\n\n"
    "v=0\no=mhandley 29739 7272939 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\nm=audio 49217 RTP/AVP 0 12\n"
    "--7a9cbec02ceef655--\n";
constexpr const char* kUnknownBody = "<audio>\n <pcmu port=\"443\"/>\n</audio>\n";

struct SdpCase {
    const char* name;
    std::string body;
    bool crlf;                 // lines end in CRLF (else LF alone, as some peers send)
    const char* offer_codec;   // what the stream sends having answered it; "" none, nullptr either
    const char* answer_codec;  // what it sends having taken it as the answer to its offer
};

std::string with_session(const char* media) { return std::string(kSession) + media; }

const SdpCase kCases[] = {
    {"static types without rtpmap", with_session("m=audio 4000 RTP/AVP 0 8\n"), true, "PCMU", "PCMU"},
    {"a static type beside an event that has its rtpmap",
     with_session("m=audio 4000 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n"), true, "PCMU",
     "PCMU"},
    {"PCMA by its number alone", with_session("m=audio 4000 RTP/AVP 8\n"), true, "PCMA", "PCMA"},
    {"G722 by its number alone", with_session("m=audio 4000 RTP/AVP 9 0\n"), true, "G722", "G722"},
    {"a dynamic type without rtpmap is passed over", with_session("m=audio 4000 RTP/AVP 96 0\n"), true, "PCMU",
     "PCMU"},
    {"only dynamic types without rtpmap", with_session("m=audio 4000 RTP/AVP 96 97\n"), true, "", ""},
    {"a static type we have no codec for", with_session("m=audio 4000 RTP/AVP 18\n"), true, "", ""},
    {"a number with a leading zero", with_session("m=audio 4000 RTP/AVP 00\n"), true, "", ""},
    {"numbers past any payload type", with_session("m=audio 4000 RTP/AVP 4294967296 -1 0\n"), true, "PCMU", "PCMU"},
    {"a media line without formats", with_session("m=audio 4000 RTP/AVP\n"), true, "", ""},
    {"a refused line", with_session("m=audio 0 RTP/AVP 0\n"), true, "", ""},
    {"a port past 65535", with_session("m=audio 99999 RTP/AVP 0\n"), true, nullptr, nullptr},
    {"a port that is no number", with_session("m=audio abc RTP/AVP 0\n"), true, "", ""},
    {"an rtpmap without a clock", with_session("m=audio 4000 RTP/AVP 96\na=rtpmap:96 speex\n"), true, "", ""},
    {"an rtpmap with no name", with_session("m=audio 4000 RTP/AVP 96\na=rtpmap:96 /16000\n"), true, "", ""},
    {"an rtpmap with a clock of zero", with_session("m=audio 4000 RTP/AVP 96 0\na=rtpmap:96 speex/0\n"), true, "PCMU",
     "PCMU"},
    {"an rtpmap for a type the line does not list",
     with_session("m=audio 4000 RTP/AVP 0\na=rtpmap:96 speex/16000\n"), true, "PCMU", "PCMU"},
    {"wideband speex by its rtpmap", with_session("m=audio 4000 RTP/AVP 96\na=rtpmap:96 speex/16000\n"), true,
     "speex", "speex"},
    {"an event and no audio codec", with_session("m=audio 4000 RTP/AVP 101\na=rtpmap:101 telephone-event/8000\n"),
     true, "", ""},
    {"an fmtp without parameters",
     with_session("m=audio 4000 RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=fmtp:101\n"), true, nullptr,
     nullptr},
    {"lines ended by LF alone", with_session("m=audio 4000 RTP/AVP 0\n"), false, "PCMU", "PCMU"},
    {"no version line", "o=peer 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 4000 RTP/AVP 0\n", true,
     nullptr, nullptr},
    {"version 1", "v=1\no=peer 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 4000 RTP/AVP 0\n", true,
     "", ""},
    {"a line that is no type=value", with_session("m=audio 4000 RTP/AVP 0\nbogus\n"), true, "", ""},
    {"a body cut short inside a line", with_session("m=audio 4000 RTP/AV"), true, "", ""},
    {"a connection line without an address", "v=0\no=peer 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4\nt=0 0\n"
                                             "m=audio 4000 RTP/AVP 0\n",
     true, "", ""},
    {"an empty body", "", true, "", ""},
    {"a NUL inside a line", with_session("m=audio 4000 RTP/AVP 0\na=x") + std::string(1, '\0') + "y\n", true, nullptr,
     nullptr},
    {"a second audio line", with_session("m=audio 4000 RTP/AVP 96\na=rtpmap:96 opus/48000/2\nm=audio 4002 RTP/AVP 0\n"),
     true, nullptr, nullptr},
    {"video beside the audio", with_session("m=audio 4000 RTP/AVP 0\nm=video 4002 RTP/AVP 31\n"), true, "PCMU", ""},
    {"RTP/SAVP without keys to a plain stream", with_session("m=audio 4000 RTP/SAVP 0\n"), true, "", ""},
    {"an IPv6 connection", "v=0\no=peer 1 1 IN IP6 ::1\ns=-\nc=IN IP6 ::1\nt=0 0\nm=audio 4000 RTP/AVP 0\n", true,
     "PCMU", "PCMU"},
    {"the torture messages' body", kTortureBody, true, "", ""},
    {"the torture messages' body with a clock for LPC", kTortureBodyWithClock, true, "PCMU", ""},
    {"RFC 5118's IPv6 session", kIpv6Body, true, "", ""},
    {"a multipart body", kMultipartBody, true, "", ""},
    {"a body of an unknown type", kUnknownBody, true, "", ""},
};

std::string wire_text(const SdpCase& c) {
    if (!c.crlf) return c.body;
    std::string out;
    for (char ch : c.body) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

class SdpFormsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(loop_.start(), sipstack::kSuccess); }
    void TearDown() override { loop_.stop([] { re_cancel(); }); }

    struct Reading {
        std::string codec;  // what the stream sends afterwards, "" when nothing
        std::string thrown;
    };

    // A fresh stream takes `text` as the peer's offer (and answers it) or as
    // the peer's answer to the stream's own offer.
    Reading read(const std::string& text, bool as_offer) {
        Reading out;
        (void)loop_.run([&] {
            struct sa local;
            sa_set_str(&local, "127.0.0.1", 0);
            struct sdp_session* session = nullptr;
            if (sdp_session_alloc(&session, &local) != 0) return;
            try {
                auto stream = media::AudioStream::create(media_.streams(), session, local, media::SrtpMode::Disabled,
                                                         nullptr);
                if (stream) {
                    struct mbuf* ours = nullptr;
                    if (!as_offer && sdp_encode(&ours, session, true) == 0) mem_deref(ours);
                    struct mbuf* theirs = mbuf_alloc(text.size() + 1);
                    (void)mbuf_write_mem(theirs, reinterpret_cast<const uint8_t*>(text.data()), text.size());
                    theirs->pos = 0;
                    const int err = sdp_decode(session, theirs, as_offer);
                    mem_deref(theirs);
                    if (err == 0) {
                        if (as_offer) {
                            (void)stream->check_offer();
                            struct mbuf* answer = nullptr;
                            if (sdp_encode(&answer, session, false) == 0) mem_deref(answer);
                        }
                        (void)stream->apply_negotiation();
                        sipstack::StreamInfo info;
                        if (stream->info(&info) == sipstack::kSuccess) out.codec = info.codec_name;
                    }
                }
            } catch (const std::exception& e) {
                out.thrown = e.what();
            } catch (...) {
                out.thrown = "an exception";
            }
            mem_deref(session);
        });
        return out;
    }

    sipstack::LibreMedia media_;
    sipstack::LibreLoop loop_;
};

TEST_F(SdpFormsTest, EveryFormIsReadAsOfferAndAsAnswerWithoutThrowing) {
    for (const SdpCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string text = wire_text(c);
        const Reading offer = read(text, true);
        EXPECT_EQ(offer.thrown, "");
        if (c.offer_codec) EXPECT_EQ(offer.codec, c.offer_codec) << "as an offer";
        const Reading answer = read(text, false);
        EXPECT_EQ(answer.thrown, "");
        if (c.answer_codec) EXPECT_EQ(answer.codec, c.answer_codec) << "as an answer";
    }
}

}  // namespace
