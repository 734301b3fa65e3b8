// The head of a sent message read from its bytes: where the reading answers,
// libre's parser must read the very same, and the plain messages the stack
// sends must be read without that parser.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sip/media/libre_ref.h"
#include "sip/stack/message_head.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace {

using sipstack::MessageHead;

// The reference side of each comparison. The text is copied into a libre buffer and decoded, and
// head_of turns the result into the same type that read returns, so the two compare with ==. The
// Ref wrappers hold the buffer and the message and release them on both returns.
std::optional<MessageHead> parsed_head(const std::string& text) {
    // One byte more than the text, so that an empty text still asks for a buffer of nonzero size.
    libre::Ref<struct mbuf> mb{mbuf_alloc(text.size() + 1)};
    (void)mbuf_write_mem(mb.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // Writing leaves the position at the end of the text, and the decoder starts at the position:
    // without this it would find nothing left to read.
    mb->pos = 0;
    libre::Ref<struct sip_msg> msg;
    // A nonzero return is libre's error code; it becomes nullopt, the same answer read gives when
    // it declines.
    if (sip_msg_decode(msg.slot(), mb.get())) return std::nullopt;
    return sipstack::head_of(*msg);
}

// Reads without remembered values, so the answer depends on this text alone. An empty result means
// the message is left to the parser, not that it is invalid.
std::optional<MessageHead> read(const std::string& text) {
    return sipstack::read_plain_head(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The reading answers only what the parser reads, and the values it
// accepted before (those of every message read so far) change nothing.
void expect_agrees(const std::string& text) {
    // Static, so that the values kept from one message are still there for the next. In the loops
    // below neighbouring messages differ by a byte, so a value wrongly taken as known would show
    // up as a difference from the fresh reading.
    static sipstack::AcceptedValues accepted;
    const std::optional<MessageHead> head = read(text);
    // Two empty results are equal and an empty one differs from a head, so this also catches
    // remembered values that make the reading answer or decline where it otherwise would not.
    EXPECT_EQ(sipstack::read_plain_head(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &accepted), head)
        << text;
    // Declining is allowed here even if the parser would accept the message; the tests of plain
    // messages are what keep the reading from declining too much.
    if (!head) return;
    const std::optional<MessageHead> parsed = parsed_head(text);
    // A failed ASSERT leaves this helper and not the calling test, which is why the loop over
    // positions asks for failures itself.
    ASSERT_TRUE(parsed) << "read, but libre's parser refuses:\n" << text;
    EXPECT_EQ(*head, *parsed) << text;
}

// A response with the harder parts of the plain form: two Via lines, two routes on one
// Record-Route line, a comma inside a quoted display name, an unknown header and a body. The body
// has 5 + 26 = 31 bytes, line ends included, which is the Content-Length; keep them equal when
// editing.
const std::string kOk =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5071;branch=z9hG4bK-1;rport=5071\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-0\r\n"
    "Record-Route: <sip:10.0.0.1;lr>, <sip:10.0.0.2;lr>\r\n"
    "From: \"Bench, the caller\" <sip:bench@127.0.0.1:5071>;tag=77b1\r\n"
    "To: <sip:alice@127.0.0.1:5070>;tag=a8d2f1\r\n"
    "Call-ID: 1-4711@127.0.0.1\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:alice@127.0.0.1:5070>\r\n"
    "Allow: INVITE,ACK,BYE,CANCEL\r\n"
    "X-Extra: y\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 31\r\n"
    "\r\n"
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n";

// A request with the compact names v, t, f, i and l, and To ahead of From. The tags are those of
// kOk with the sides swapped, as the other party of the call would send them.
const std::string kBye =
    "BYE sip:bench@127.0.0.1:5071 SIP/2.0\r\n"
    "v: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-2\r\n"
    "Max-Forwards: 70\r\n"
    "t: <sip:bench@127.0.0.1:5071>;tag=77b1\r\n"
    "f: <sip:alice@127.0.0.1:5070>;tag=a8d2f1\r\n"
    "i: 1-4711@127.0.0.1\r\n"
    "CSeq: 2 BYE\r\n"
    "l: 0\r\n"
    "\r\n";

TEST(MessageHead, PlainMessagesAreReadWithoutTheParserAsItReadsThem) {
    const std::string trying =
        "SIP/2.0 100 Trying\r\nVia: SIP/2.0/UDP 127.0.0.1:5071;branch=z9hG4bK-1\r\nFrom: <sip:b@h>;tag=1\r\n"
        "To: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    const std::string busy =
        "SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/TCP [::1]:5071;branch=z9hG4bK-1\r\nFrom: <sip:b@h>;tag=1\r\n"
        "To: <sip:a@h>;tag=x\r\nCall-ID: c\r\nCSeq: 7 INVITE\r\nContent-Length: 0\r\n\r\n";
    for (const std::string& text : {kOk, kBye, trying, busy}) {
        const std::optional<MessageHead> head = read(text);
        // Stricter than expect_agrees: for these messages declining is a failure. It must also
        // stop the test before the empty result is dereferenced.
        ASSERT_TRUE(head) << text;
        EXPECT_EQ(*head, parsed_head(text).value()) << text;
    }
    // Fixed values from here on, because two readers that are wrong in the same way would still
    // agree with each other.
    const MessageHead ok = read(kOk).value();
    EXPECT_FALSE(ok.is_request);
    EXPECT_EQ(ok.status_code, 200);
    EXPECT_EQ(ok.reason, "OK");
    EXPECT_EQ(ok.call_id, "1-4711@127.0.0.1");
    EXPECT_EQ(ok.cseq_method, "INVITE");
    // The From tag of the same message is 77b1, so a mix-up of the two headers would fail here.
    EXPECT_EQ(ok.to_tag, "a8d2f1");
    const MessageHead bye = read(kBye).value();
    EXPECT_TRUE(bye.is_request);
    EXPECT_EQ(bye.method, "BYE");
    EXPECT_EQ(bye.cseq_number, 2u);
    EXPECT_EQ(bye.to_tag, "77b1");
    // The reason runs to the end of the line, its space included, rather than stopping at the
    // first word.
    EXPECT_EQ(read(busy)->reason, "Busy Here");
}

// Forms only the parser can tell, and forms it refuses: the reading leaves
// them all to it.
TEST(MessageHead, WhatIsOutOfThePlainFormIsLeftToTheParser) {
    // Behind a start line these two strings make up a whole message, so a case can insert one odd
    // line between them. Cases whose oddity lies inside the shared lines spell those out
    // themselves.
    const std::string head_lines = "Via: SIP/2.0/UDP h;branch=z9hG4bK-1\r\nFrom: <sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\n";
    const std::string tail_lines = "Call-ID: c\r\nCSeq: 1 INVITE\r\n\r\n";
    // Each text is expected to be declined, whether or not the parser would take it. 65536 is
    // 2^16, so a code cut to 16 bits would become 0, the same as the 000 case.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"folded line", "SIP/2.0 200 OK\r\n" + head_lines + "Call-ID: c\r\n x\r\nCSeq: 1 INVITE\r\n\r\n"},
        {"two Vias on a line", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h, SIP/2.0/UDP g\r\nFrom: <sip:b@h>\r\nTo: <sip:a@h>\r\n" +
                                   tail_lines},
        {"second Call-ID", "SIP/2.0 200 OK\r\n" + head_lines + "Call-ID: d\r\n" + tail_lines},
        {"second CSeq", "SIP/2.0 200 OK\r\n" + head_lines + "CSeq: 2 BYE\r\n" + tail_lines},
        {"second To", "SIP/2.0 200 OK\r\n" + head_lines + "t: <sip:c@h>\r\n" + tail_lines},
        {"bare line feeds", "SIP/2.0 200 OK\nVia: SIP/2.0/UDP h\nCall-ID: c\nCSeq: 1 INVITE\n\n"},
        {"no end of the header section", "SIP/2.0 200 OK\r\n" + head_lines + "Call-ID: c\r\nCSeq: 1 INVITE\r\n"},
        {"empty value", "SIP/2.0 200 OK\r\n" + head_lines + "Subject:\r\n" + tail_lines},
        {"no headers at all", "SIP/2.0 200 OK\r\n\r\n"},
        {"a line without a name", "SIP/2.0 200 OK\r\n" + head_lines + ": x\r\n" + tail_lines},
        {"a line without a colon", "SIP/2.0 200 OK\r\n" + head_lines + "garbage\r\n" + tail_lines},
        {"status code 0", "SIP/2.0 000 Zero\r\n" + head_lines + tail_lines},
        {"status code wrapping to 0 in 16 bits", "SIP/2.0 65536 Wrapped\r\n" + head_lines + tail_lines},
        {"two spaces in the start line", "SIP/2.0  200 OK\r\n" + head_lines + tail_lines},
        {"a blank before the start line", " SIP/2.0 200 OK\r\n" + head_lines + tail_lines},
        {"a CSeq without its method", "SIP/2.0 200 OK\r\n" + head_lines + "Call-ID: c\r\nCSeq: 1\r\n\r\n"},
        {"a To without an address", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h\r\nTo: ;tag=1\r\n" + tail_lines},
        {"a Via of no SIP", "SIP/2.0 200 OK\r\nVia: HTTP/1.1 h\r\n" + tail_lines},
        {"a request URI of no scheme", "BYE nowhere SIP/2.0\r\n" + head_lines + tail_lines},
        {"a stray carriage return", "SIP/2.0 200 OK\r\n" + head_lines + "Call-ID: c\rd\r\nCSeq: 1 INVITE\r\n\r\n"},
        {"a keep-alive", "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read(c.text)) << c.text;
    }
}

// Every message one byte away from a plain one, and every message of the
// request screen's corpus: where the reading answers, the parser agrees.
TEST(MessageHead, TheReadingAgreesWithTheParserWhereverItAnswers) {
    // Blanks, line ends and the separators of SIP's syntax, with a letter, a digit and the at
    // sign. With these 13 marks each position gives 1 + 2 * 13 = 27 messages.
    const std::string marks = " \t\r\n,:;\"<>x0@";
    for (const std::string& plain : {kOk, kBye}) {
        // The 4 takes in the blank line, so the end of the header section is altered too, while
        // the body stays as it is.
        const std::size_t head_end = plain.find("\r\n\r\n") + 4;
        for (std::size_t at = 0; at < head_end; ++at) {
            std::string removed = plain;
            removed.erase(at, 1);
            expect_agrees(removed);
            for (char mark : marks) {
                std::string changed = plain;
                changed[at] = mark;
                expect_agrees(changed);
                std::string inserted = plain;
                inserted.insert(at, 1, mark);
                expect_agrees(inserted);
            }
            // Stops after the first position that fails, since its neighbours would mostly repeat
            // the same failure at great length.
            if (testing::Test::HasFailure()) return;
        }
    }
    const std::filesystem::path corpus = std::filesystem::path(ORLENTIC_TEST_DATA) / "../../fuzz/corpus/request_screen";
    std::size_t seen = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        // Binary, so that no platform translates the line ends the reading depends on.
        std::ifstream in(file.path(), std::ios::binary);
        expect_agrees(std::string(std::istreambuf_iterator<char>(in), {}));
        ++seen;
    }
    // An empty directory would otherwise pass without having compared a single file.
    EXPECT_GT(seen, 10u);
}

}  // namespace
