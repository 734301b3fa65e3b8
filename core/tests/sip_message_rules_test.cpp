// Rules the stack applies to SIP messages: the lifetime a registrar granted,
// the extensions a request requires that we lack, the transport of a call to
// a full SIP URI, and the screening of received requests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/ascii.h"

#include "sip/stack/register_lifetime.h"
#include "sip/stack/request_screen.h"
#include "sip/stack/required_extensions.h"
#include "sip/stack/uri_transport.h"

#include <re.h>

namespace {

using sipstack::ContactBinding;
using sipstack::TransportType;

// A decoded message; freed with the holder.
class Decoded {
public:
    explicit Decoded(const std::string& text) {
        struct mbuf* mb = mbuf_alloc(text.size());
        (void)mbuf_write_str(mb, text.c_str());
        mb->pos = 0;
        if (sip_msg_decode(&msg_, mb) != 0) msg_ = nullptr;
        mem_deref(mb);
    }
    ~Decoded() { mem_deref(msg_); }
    const struct sip_msg* get() const { return msg_; }

private:
    struct sip_msg* msg_ = nullptr;
};

std::string register_ok(const std::string& extra_headers) {
    return "SIP/2.0 200 OK\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
           "From: <sip:alice@pbx>;tag=1\r\n"
           "To: <sip:alice@pbx>;tag=2\r\n"
           "Call-ID: c1\r\n"
           "CSeq: 2 REGISTER\r\n" +
           extra_headers + "Content-Length: 0\r\n\r\n";
}

const ContactBinding kOurs{"alice", "127.0.0.1", 5070};

TEST(GrantedLifetime, OurContactsExpiresWinsOverTheHeader) {
    struct Case {
        const char* headers;
        unsigned granted;
    };
    const std::vector<Case> cases = {
        // The registrar capped our 300 s in the Contact only.
        {"Contact: <sip:alice@127.0.0.1:5070>;expires=60\r\n", 60},
        {"Contact: <sip:alice@127.0.0.1:5070>;expires=60\r\nExpires: 300\r\n", 60},
        // Other devices' bindings come first and have lifetimes of their own.
        {"Contact: <sip:alice@10.0.0.9:5060>;expires=3000, <sip:alice@127.0.0.1:5070;transport=udp>;expires=45\r\n", 45},
        {"Contact: <sip:alice@10.0.0.9:5060>;expires=3000\r\nContact: \"A\" <sip:alice@127.0.0.1:5070>;expires=30\r\n", 30},
        // Two bindings, neither ours: the header, else what we asked for.
        {"Contact: <sip:alice@10.0.0.9:5060>;expires=3000, <sip:alice@10.0.0.8:5060>;expires=20\r\n", 300},
        // A single binding, rewritten by a registrar behind a NAT.
        {"Contact: <sip:alice@203.0.113.7:40000>;expires=120\r\n", 120},
        {"Expires: 90\r\n", 90},
        {"Contact: <sip:alice@127.0.0.1:5070>\r\nExpires: 90\r\n", 90},
        {"", 300},
        {"Contact: <sip:alice@127.0.0.1:5070>;expires=soon\r\n", 300},
        {"Contact: <sip:alice@127.0.0.1:5070>;expires=99999999999\r\n", 4294967295u},
    };
    for (const auto& c : cases) {
        Decoded msg(register_ok(c.headers));
        ASSERT_NE(msg.get(), nullptr) << c.headers;
        EXPECT_EQ(sipstack::granted_lifetime(msg.get(), kOurs, 300), c.granted) << c.headers;
    }
}

std::string invite_requiring(const std::string& method, const std::string& require_lines) {
    return method + " sip:alice@127.0.0.1 SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK2\r\n"
                    "From: <sip:bob@pbx>;tag=1\r\n"
                    "To: <sip:alice@pbx>\r\n"
                    "Call-ID: c2\r\n"
                    "CSeq: 1 " +
           method + "\r\nMax-Forwards: 70\r\n" + require_lines + "Content-Length: 0\r\n\r\n";
}

TEST(RequiredExtensions, OnlyWhatWeLackIsNamedOnce) {
    struct Case {
        const char* method;
        const char* require;
        std::vector<std::string> unsupported;
    };
    const std::vector<Case> cases = {
        {"INVITE", "", {}},
        {"INVITE", "Require: replaces\r\n", {}},
        {"INVITE", "Require: 100rel\r\n", {"100rel"}},
        {"INVITE", "Require: 100rel, Replaces,timer\r\nRequire: TIMER, foo\r\n", {"100rel", "timer", "foo"}},
        {"OPTIONS", "Require: foo\r\n", {"foo"}},
        // Neither may be refused.
        {"ACK", "Require: foo\r\n", {}},
        {"CANCEL", "Require: foo\r\n", {}},
    };
    for (const auto& c : cases) {
        Decoded msg(invite_requiring(c.method, c.require));
        ASSERT_NE(msg.get(), nullptr) << c.require;
        EXPECT_EQ(sipstack::unsupported_requirements(msg.get()), c.unsupported) << c.method << " " << c.require;
    }
}

TEST(AccountTransport, AFullUriWithoutTransportTakesTheAccounts) {
    struct Case {
        const char* uri;
        TransportType transport;
        const char* sent;
    };
    const std::vector<Case> cases = {
        {"sip:bob@127.0.0.1:5080", TransportType::Tcp, "sip:bob@127.0.0.1:5080;transport=tcp"},
        {"sip:bob@pbx.example", TransportType::Tls, "sip:bob@pbx.example;transport=tls"},
        {"sip:bob@pbx;user=phone", TransportType::Tcp, "sip:bob@pbx;user=phone;transport=tcp"},
        {"sip:bob@pbx?Subject=hi", TransportType::Tcp, "sip:bob@pbx;transport=tcp?Subject=hi"},
        {"SIP:bob@pbx", TransportType::Tcp, "SIP:bob@pbx;transport=tcp"},
        // The URI's own choice stands.
        {"sip:bob@pbx;transport=udp", TransportType::Tcp, "sip:bob@pbx;transport=udp"},
        {"sip:bob@pbx;Transport=TLS", TransportType::Tcp, "sip:bob@pbx;Transport=TLS"},
        {"sips:bob@pbx", TransportType::Tcp, "sips:bob@pbx"},
        {"sip:bob@pbx", TransportType::Udp, "sip:bob@pbx"},
        {"tel:+5511999", TransportType::Tcp, "tel:+5511999"},
    };
    for (const auto& c : cases) EXPECT_EQ(sipstack::with_account_transport(c.uri, c.transport), c.sent) << c.uri;
}

std::string crlf(std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.replace(at, 1, "\r\n");
    return text;
}

// Valid requests in the manner of RFC 4475 3.1.1 and RFC 5118: whatever the
// screen refuses here, libre would have taken and answered right.
TEST(RequestScreen, ValidTortuousRequestsPass) {
    const std::vector<std::string> valid = {
        // Folding, odd spacing, compact forms, quoted pairs, unknown headers.
        "INVITE sip:eve@host-a.example.org;oddparam SIP/2.0\n"
        "TO :\n sip:eve@host-a.example.org ;   tag    = 55aa66bb\n"
        "from   : \"E \\\"Quoted\\\" Sender\"       <sip:frank@example.net>\n  ;\n  tag = q9q9\n"
        "MaX-fOrWaRdS: 0042\n"
        "Call-ID: folded.abcdef@192.0.2.9\n"
        "Content-Length   : 0\n"
        "cseq: 0007\n  INVITE\n"
        "Via  : SIP  /   2.0\n /UDP\n 192.0.2.9;branch=xyz123\n"
        "v:  SIP  / 2.0  / TCP     relay.example.org   ;\n  branch  =   z9hG4bKrelay  ,\n"
        " SIP  /    2.0   / UDP  192.0.2.10   ; branch=\n z9hG4bKsecond\n"
        "s :\n"
        "NewishHeader:   a value\n continued here\n"
        "WeirdValues: ;;,,;;,;\n"
        "\n",
        // Token characters everywhere they may be.
        "!odd-Method0123456789_*+`.%really'~ sip:odd.user~(yes!)&it's+so$/odd?,/;;*:&pass=1,w!*rd@example.org SIP/2.0\n"
        "Via: SIP/2.0/TCP h1.example.org;branch=z9hG4bK-.!%66*_+`'~\n"
        "To: \"BEL:\\\x07 DEL:\\\x7F\" <sip:odd.user~(yes!)&it's+so$/odd?,/;;*@example.org>\n"
        "From: tok1~` tok2'+_ <sip:plain@example.org>;fromP''~+*_!.-%=\"quoted\";tag=_t~1'+`*%!-.\n"
        "Call-ID: odd.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{\n"
        "CSeq: 139122385 !odd-Method0123456789_*+`.%really'~\n"
        "Max-Forwards: 255\n"
        "Content-Length: 0\n\n",
        // Escapes, a display name glued to its <, parameters in the user part.
        "OPTIONS sip:user;par=u%40example.net@example.org SIP/2.0\n"
        "To: sip:j_user@example.org\n"
        "From: caller<sip:caller@example.org>;tag=323\n"
        "Call-ID: semi.1\nCSeq: 8 OPTIONS\nMax-Forwards: 3\n"
        "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKsemi\nl: 0\n\n",
        // IPv6 references, a port after them and inside, received without brackets.
        "REGISTER sip:[2001:db8::10]:5070 SIP/2.0\n"
        "To: sip:user@example.org\nFrom: sip:user@example.org;tag=v6\n"
        "Via: SIP/2.0/UDP [2001:db8::9:1];received=2001:db8::9:255;branch=z9hG4bKv6a\n"
        "Via: SIP/2.0/UDP [2001:db8::9:2]:5060;received=[2001:db8::9:256];branch=z9hG4bKv6b\n"
        "Call-ID: v6good.1\nMax-Forwards: 70\nContact: <sip:caller@[2001:db8::9:1]>\n"
        "CSeq: 1 REGISTER\nContent-Length: 0\n\n",
        "OPTIONS sip:user@[2001:db8::192.0.2.1] SIP/2.0\n"
        "To: sip:user@[2001:db8::192.0.2.1]\nFrom: sip:user@example.org;tag=2col\n"
        "Via: SIP/2.0/UDP [::ffff:192.0.2.10]:19823;branch=z9hG4bK2col\n"
        "Call-ID: twocolons.1\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n",
        // An unknown method may say what its CSeq likes; the tel scheme is served.
        "NEWTHING sip:user@example.org SIP/2.0\nTo: sip:user@example.org\nFrom: sip:a@example.org;tag=1\n"
        "Call-ID: nt.1\nCSeq: 3 INVITE\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKnt\nContent-Length: 0\n\n",
        "INVITE tel:+15551234567 SIP/2.0\nTo: <tel:+15551234567>\nFrom: sip:a@example.org;tag=1\n"
        "Call-ID: tel.1\nCSeq: 3 INVITE\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKtel\nContact: <sip:a@192.0.2.1>\n"
        "Content-Length: 0\n\n",
    };
    for (const auto& text : valid) {
        const std::string message = crlf(text);
        const sipstack::Screening s = sipstack::screen_request(message, false);
        EXPECT_EQ(s.outcome, sipstack::Screening::Outcome::Pass) << s.code << " " << s.reason << "\n" << message;
        EXPECT_TRUE(s.supplied_branch.empty()) << message;
        // Each still parses in libre, which takes it next.
        Decoded msg(message);
        EXPECT_NE(msg.get(), nullptr) << message;
    }
}

TEST(RequestScreen, ARequestWithoutBranchGetsOneThatItsAnswersLose) {
    const std::string invite = crlf(
        "INVITE sip:eve@example.org SIP/2.0\nVia: SIP/2.0/UDP 192.0.2.7:5062 , SIP/2.0/UDP 192.0.2.8\n"
        "From: <sip:frank@example.org>\nTo: <sip:eve@example.org>\nCall-ID: old.1\nCSeq: 1 INVITE\n"
        "Contact: <sip:frank@192.0.2.7:5062>\nContent-Length: 0\n\n");
    const sipstack::Screening s = sipstack::screen_request(invite, false);
    ASSERT_EQ(s.outcome, sipstack::Screening::Outcome::Pass);
    const std::string passed = sipstack::with_supplied_params(invite, s);
    EXPECT_NE(passed.find("Via: SIP/2.0/UDP 192.0.2.7:5062;branch=orl2543."), std::string::npos) << passed;
    Decoded msg(passed);
    ASSERT_NE(msg.get(), nullptr);
    EXPECT_EQ(pl_strcmp(&msg.get()->via.branch, s.supplied_branch.substr(8).c_str()), 0);
    EXPECT_EQ(pl_strcmp(&msg.get()->from.tag, s.supplied_tag.substr(5).c_str()), 0);
    // Its ACK and CANCEL match the same transaction.
    std::string ack = invite;
    ack.replace(0, 6, "ACK");
    ack.replace(ack.find("1 INVITE"), 8, "1 ACK");
    ack.insert(ack.find("\r\nCall-ID"), ";tag=ours");
    const sipstack::Screening for_ack = sipstack::screen_request(ack, false);
    EXPECT_EQ(for_ack.supplied_branch, s.supplied_branch);
    EXPECT_EQ(for_ack.supplied_tag, s.supplied_tag);

    // What goes back loses both: the response's Via and From, and the To of
    // our own requests in the dialog.
    std::string response = "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 192.0.2.7:5062" + s.supplied_branch +
                           ";received=192.0.2.7\r\nFrom: <sip:frank@example.org>" + s.supplied_tag +
                           "\r\nContent-Length: 0\r\n\r\n";
    EXPECT_TRUE(sipstack::remove_supplied_params(response));
    EXPECT_EQ(response, "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 192.0.2.7:5062;received=192.0.2.7\r\n"
                        "From: <sip:frank@example.org>\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(sipstack::remove_supplied_params(response));
}

}  // namespace

namespace {

std::string options_from(const std::string& from, const std::string& version = "SIP/2.0") {
    return crlf("OPTIONS sip:alice@127.0.0.1 " + version +
                "\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKe1\nFrom: " + from +
                "\nTo: <sip:alice@127.0.0.1>\nCall-ID: e1\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n");
}

// An empty tag is a tag to replace: the rewritten request screens with
// nothing more to rewrite, however the empty tag is written, and libre
// reads the supplied tag as the From's.
TEST(RequestScreen, AnEmptyTagIsReplacedOnceAndTheRewriteIsFinal) {
    for (const std::string from : {"<sip:a@127.0.0.1>;tag=", "<sip:a@127.0.0.1>;tag= ", "<sip:a@127.0.0.1>;TAG=",
                                   "<sip:a@127.0.0.1>;tag=;tag=1", "<sip:a@127.0.0.1> ; tag =\n ", "sip:a@127.0.0.1;tag="}) {
        const std::string message = options_from(from);
        SCOPED_TRACE(message);
        const sipstack::Screening first = sipstack::screen_request(message, false);
        ASSERT_EQ(first.outcome, sipstack::Screening::Outcome::Pass);
        ASSERT_TRUE(first.rewrites());
        const std::string rewritten = sipstack::with_supplied_params(message, first);
        EXPECT_EQ(rewritten.find(";tag=;"), std::string::npos) << rewritten;
        const sipstack::Screening second = sipstack::screen_request(rewritten, false);
        EXPECT_EQ(second.outcome, sipstack::Screening::Outcome::Pass);
        EXPECT_FALSE(second.rewrites()) << rewritten;
        Decoded msg(rewritten);
        ASSERT_NE(msg.get(), nullptr);
        EXPECT_EQ(pl_strcmp(&msg.get()->from.tag, first.supplied_tag.substr(5).c_str()), 0) << rewritten;
    }
}

// A From without a tag whose value ends in folded blank lines gets its tag
// before the folds: put after a fold's line end, the tag would start a line
// of its own and the rewrite would ask for another (the fuzzer found this).
TEST(RequestScreen, ATagSuppliedToAFoldedFromStaysInTheFrom) {
    for (const std::string from : {"<sip:a@127.0.0.1>\n\t\n\t", "sip:a@127.0.0.1\n \n "}) {
        const std::string message = options_from(from);
        SCOPED_TRACE(message);
        const sipstack::Screening first = sipstack::screen_request(message, false);
        ASSERT_EQ(first.outcome, sipstack::Screening::Outcome::Pass);
        ASSERT_TRUE(first.rewrites());
        const std::string rewritten = sipstack::with_supplied_params(message, first);
        const sipstack::Screening second = sipstack::screen_request(rewritten, false);
        EXPECT_EQ(second.outcome, sipstack::Screening::Outcome::Pass);
        EXPECT_FALSE(second.rewrites()) << rewritten;
        Decoded msg(rewritten);
        ASSERT_NE(msg.get(), nullptr);
        EXPECT_EQ(pl_strcmp(&msg.get()->from.tag, first.supplied_tag.substr(5).c_str()), 0) << rewritten;
    }
}

// Valid forms that libre cannot read as written, or the screen once refused.
TEST(RequestScreen, ValidFormsLibreCannotReadAsWrittenPass) {
    struct Case {
        std::string message;
        bool rewrites;
    };
    const std::vector<Case> cases = {
        {options_from("<sip:a@h>;tag=1", "sip/2.0"), true},
        {options_from("<sip:a@h>;tag=1", "Sip/2.0"), true},
        {crlf("OPTIONS sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5070;x=\"a;b\";branch=z9hG4bKq\n"
              "From: <sip:a@h>;tag=1\nTo: <sip:alice@h>\nCall-ID: q1\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n"),
         false},
        {options_from("<http://www.example.org>;tag=58123"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const sipstack::Screening s = sipstack::screen_request(c.message, false);
        ASSERT_EQ(s.outcome, sipstack::Screening::Outcome::Pass) << s.code << " " << s.reason;
        EXPECT_EQ(s.rewrites(), c.rewrites);
        const std::string passed = sipstack::with_supplied_params(c.message, s);
        EXPECT_EQ(passed.find("sip/2.0"), std::string::npos);
        Decoded msg(passed);
        ASSERT_NE(msg.get(), nullptr);
        EXPECT_TRUE(msg.get()->req);
        EXPECT_TRUE(pl_isset(&msg.get()->via.branch));
        // What goes back carries the From as it came.
        std::string back = passed;
        EXPECT_EQ(sipstack::remove_supplied_params(back), passed != c.message && passed.find("orl2543.") != std::string::npos);
        if (c.message.find("http:") != std::string::npos) EXPECT_EQ(back, c.message);
    }
}

// A Via parameter whose quote never closes, or a sent-by that is no host
// (a quote in it), is no Via: taken as one, the branch the screen supplies
// to an RFC 2543 request would land inside a quote, and the rewrite would
// ask for another (the fuzzer found both).
TEST(RequestScreen, AViaWhoseQuoteNeverClosesIsRefused) {
    for (const std::string via : {std::string("SIP/2.0/UDP 127.0.0.1:5070;x=\"a;b"),
                                  std::string("SIP/2.0/U \";r=\"<,\"")}) {
        SCOPED_TRACE(via);
        const std::string message =
            crlf("OPTIONS sip:alice@127.0.0.1 SIP/2.0\nVia: " + via +
                 "\nFrom: <sip:a@h>;tag=1\nTo: <sip:alice@h>\nCall-ID: q2\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n");
        const sipstack::Screening s = sipstack::screen_request(message, false);
        EXPECT_EQ(s.outcome, sipstack::Screening::Outcome::Refuse);
        EXPECT_EQ(s.code, 400);
    }
}

// What no parser reads: a first line that is no SIP start line is dropped
// from a datagram and answered 400 on a stream, whose framing is then lost;
// an INVITE that cannot make a dialog (no Contact) is refused.
TEST(RequestScreen, NoSipStartLineAndNoContactAreRefused) {
    for (const std::string text : {"A\r\n" + std::string(6000, 'h') + "\r\n\r\n", std::string(6000, 'h') + "\r\n\r\n",
                                   std::string("SIP/2.0 200\r\nVia: SIP/2.0/UDP h\r\n\r\n"),
                                   std::string("HELLO\r\n\r\n")}) {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_FALSE(sipstack::sip_start_line(text));
        EXPECT_EQ(sipstack::screen_request(text, false).outcome, sipstack::Screening::Outcome::Drop);
        const sipstack::Screening stream = sipstack::screen_request(text, true);
        EXPECT_EQ(stream.outcome, sipstack::Screening::Outcome::Refuse);
        EXPECT_EQ(stream.code, 400);
        EXPECT_TRUE(stream.framing_lost);
    }
    EXPECT_TRUE(sipstack::sip_start_line("SIP/2.0 200 OK\r\n"));
    EXPECT_TRUE(sipstack::sip_start_line("INVITE  sip:a@h  SIP/2.0\r\n"));  // answered 400 by the screen
    const std::string invite = crlf(
        "INVITE sip:carol@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5070\nFrom: <sip:dave@example.org>\n"
        "To: <sip:carol@example.org>\nCall-ID: inv2543.1\nCSeq: 1 INVITE\nContent-Length: 0\n\n");
    const sipstack::Screening s = sipstack::screen_request(invite, false);
    EXPECT_EQ(s.outcome, sipstack::Screening::Outcome::Refuse);
    EXPECT_EQ(s.code, 400);
    EXPECT_EQ(s.reason, "Missing Contact Header");
}

// The top Via's value as the whole-head parse finds it: every field read,
// names folded to their long form, folded lines joined.
std::optional<std::string> top_via_by_full_parse(std::string_view message, std::size_t head_length) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto trim = [&](std::string_view text) {
        while (!text.empty() && (blank(text.front()) || text.front() == '\r' || text.front() == '\n'))
            text.remove_prefix(1);
        while (!text.empty() && (blank(text.back()) || text.back() == '\r' || text.back() == '\n'))
            text.remove_suffix(1);
        return text;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t pos = message.find('\n');
    pos = pos == std::string_view::npos ? head_length : pos + 1;
    while (pos < head_length) {
        std::size_t eol = message.find('\n', pos);
        if (eol == std::string_view::npos || eol >= head_length) eol = head_length;
        std::string_view line = message.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (blank(line.front()) && !fields.empty()) {
            fields.back().second += ' ';
            fields.back().second += trim(line);
        } else {
            const std::size_t colon = line.find(':');
            std::string name = orl::ascii_lower(trim(colon == std::string_view::npos ? line : line.substr(0, colon)));
            if (name == "v") name = "via";
            fields.emplace_back(name, colon == std::string_view::npos ? "" : std::string(trim(line.substr(colon + 1))));
        }
        pos = eol + 1;
    }
    for (const auto& [name, value] : fields)
        if (name == "via") return value;
    return std::nullopt;
}

// What the port was before the top Via was found without parsing the rest:
// the same reading of a message that carries that Via alone.
std::uint16_t reply_port_by_full_parse(std::string_view message, std::uint16_t source_port) {
    const std::optional<std::size_t> head = sipstack::header_section_length(message);
    if (!head) return source_port;
    const std::optional<std::string> via = top_via_by_full_parse(message, *head);
    if (!via) return source_port;
    return sipstack::reply_port("SIP/2.0 200 OK\r\nVia: " + *via + "\r\n\r\n", source_port);
}

void expect_same_reply_port(const std::string& message) {
    EXPECT_EQ(sipstack::reply_port(message, 40000), reply_port_by_full_parse(message, 40000)) << message;
}

TEST(RequestScreen, TheReplyPortIsReadFromTheTopViaAsTheFullParseReadsIt) {
    const std::string tail = "From: <sip:b@h>;tag=1\r\nTo: <sip:a@h>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n\r\n";
    const struct {
        const char* what;
        std::string text;
        std::uint16_t port;
    } cases[] = {
        {"sent-by port", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h:5070;branch=z9hG4bK-1\r\n" + tail, 5070},
        {"rport", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h:5070;rport=40000;branch=z9hG4bK-1\r\n" + tail, 40000},
        {"no port", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK-1\r\n" + tail, 5060},
        {"compact name in upper case", "SIP/2.0 200 OK\r\nV: SIP/2.0/UDP h:5071;branch=z9hG4bK-1\r\n" + tail, 5071},
        {"Via after other fields", "SIP/2.0 200 OK\r\n" + std::string("Call-ID: c\r\nvIA : SIP/2.0/UDP h:5072\r\n") + tail,
         5072},
        {"folded top Via", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP\r\n h:5073\r\n ;rport;branch=z9hG4bK-1\r\n" + tail, 40000},
        {"second Via field not read", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h:5074\r\nVia: SIP/2.0/UDP g;rport\r\n" + tail,
         5074},
        {"a folded field after it", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h:5080\r\nCSeq: 1 INVITE\r\n ;rport\r\n\r\n", 5080},
        {"two Vias on a line", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h:5075, SIP/2.0/UDP g;rport\r\n" + tail, 5075},
        {"a blank line before it", "SIP/2.0 200 OK\r\nCall-ID: c\r\n\r\nVia: SIP/2.0/UDP h:5076\r\n\r\n", 40000},
        {"no end of the header section", "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h:5077\r\n", 40000},
        {"a blank first line folds into nothing", "SIP/2.0 200 OK\r\n Via: SIP/2.0/UDP h:5078\r\n" + tail, 5078},
        {"bare line feeds", "SIP/2.0 200 OK\nv: SIP/2.0/UDP h:5079\n\n", 5079},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sipstack::reply_port(c.text, 40000), c.port);
        expect_same_reply_port(c.text);
    }
}

// Every message one byte away from a few plain responses, and every message
// of the request screen's and message head's corpora.
TEST(RequestScreen, TheReplyPortAgreesWithTheFullParseOnEveryNearbyMessage) {
    const std::string tail = "From: <sip:b@h>;tag=1\r\nTo: <sip:a@h>;tag=2\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n\r\n";
    const std::string plain[] = {
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.1:5070;rport;branch=z9hG4bK-1\r\n" + tail,
        "SIP/2.0 180 Ringing\r\nCall-ID: c\r\nv: SIP/2.0/UDP [::ffff:192.0.2.1]:5080\r\n ;branch=z9hG4bK-2\r\n" + tail,
        "SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/UDP h:7;received=192.0.2.9\r\nVia: SIP/2.0/UDP g:8\r\n" + tail,
    };
    const std::string marks = " \t\r\n,:;\"<>[]x0@vV";
    for (const std::string& message : plain) {
        const std::size_t head_end = message.find("\r\n\r\n") + 4;
        for (std::size_t at = 0; at < head_end; ++at) {
            std::string removed = message;
            removed.erase(at, 1);
            expect_same_reply_port(removed);
            for (char mark : marks) {
                std::string changed = message;
                changed[at] = mark;
                expect_same_reply_port(changed);
                std::string inserted = message;
                inserted.insert(at, 1, mark);
                expect_same_reply_port(inserted);
            }
            if (testing::Test::HasFailure()) return;
        }
    }
    std::size_t seen = 0;
    for (const char* name : {"request_screen", "message_head"}) {
        const std::filesystem::path corpus = std::filesystem::path(ORLENTIC_TEST_DATA) / "../../fuzz/corpus" / name;
        for (const auto& file : std::filesystem::directory_iterator(corpus)) {
            std::ifstream in(file.path(), std::ios::binary);
            const std::string text(std::istreambuf_iterator<char>(in), {});
            expect_same_reply_port(text);
            ++seen;
        }
    }
    EXPECT_GT(seen, 20u);
}

}  // namespace
