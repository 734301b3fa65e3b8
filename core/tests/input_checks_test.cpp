#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "database/input_checks.h"

namespace {

using database::is_valid_stun_host;
using database::sanitize_display_text;
using database::validate_destination;
using database::validate_dtmf;

struct StatusCase {
    std::string input;
    std::string error;  // empty: the check passes
};

void expect_status(const orl::Status& status, const StatusCase& c) {
    if (c.error.empty()) {
        EXPECT_TRUE(status.ok()) << status.message();
    } else {
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.message(), c.error);
    }
}

const std::string kForbidden = "destination contains forbidden characters";
const std::string kNotNumber = "destination must be a number or sip URI";
const std::string kBadUser = "sip user has invalid characters";
const std::string kNoHost = "sip host missing";
const std::string kBadHost = "sip host has invalid characters";

TEST(InputChecksDestination, Numbers) {
    const std::vector<StatusCase> cases = {
        {"1000", ""},
        {"*72#", ""},
        {"+55(11)3333-4444", ""},
        {"---", ""},
        {"1.2", ""},
        {"+55 11 3333 4444", kForbidden},
        {"1000a", kNotNumber},
        {"SIP:1000@pbx", kNotNumber},
        {"tel:1000", kNotNumber},
        {"sip", kNotNumber},
        {"1000\xC3\xA9", kNotNumber},
        // Only the forbidden set is refused before the form; other controls
        // fail the set of the part they are in, or pass where nothing is read.
        {"10\t00", kNotNumber},
        {"1000\x7F", kNotNumber},
        {"sip:1\x01@pbx", kBadUser},
        {"sip:1000@pbx\x1F", kBadHost},
        {"sip:1000@pbx;x=\x01", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        expect_status(validate_destination(c.input), c);
    }
}

TEST(InputChecksDestination, LengthIsCountedInBytes) {
    const std::vector<StatusCase> cases = {
        {"", "invalid destination length"},
        {std::string(256, '1'), ""},
        {std::string(257, '1'), "invalid destination length"},
        {"sip:" + std::string(252, 'a'), ""},
        // Length comes before everything else, even forbidden characters.
        {std::string(257, '<'), "invalid destination length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        expect_status(validate_destination(c.input), c);
    }
}

TEST(InputChecksDestination, ForbiddenCharactersAnywhereAndFirst) {
    const std::vector<StatusCase> cases = {
        {"sip:<1000@pbx>", kForbidden},
        {"sip:1000@pbx;x=\"a\"", kForbidden},
        {"sip:1000@pbx;x=a\\b", kForbidden},
        {"sip:1000@pbx>", kForbidden},
        {std::string("10\0" "00", 5), kForbidden},
        {"1000\r\nVia: x", kForbidden},
        {"1000\n", kForbidden},
        {"sip:1000@pbx;x=\r", kForbidden},
        // Forbidden characters win over a broken form.
        {"tel: 1000", kForbidden},
        {"sip:a@b@pbx x", kForbidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        expect_status(validate_destination(c.input), c);
    }
}

TEST(InputChecksDestination, SipUris) {
    const std::vector<StatusCase> cases = {
        {"sip:1000@pbx", ""},
        {"sip:pbx", ""},
        {"sip:@pbx", ""},
        {"sips:alice@pbx:5061;transport=tls", ""},
        {"sip:1000@10.0.0.5:5060", ""},
        {"sip:1000@pbx.example.com", ""},
        {"sip:a.b_c!%'()*+-~@pbx", ""},
        // Parameters are cut first, so an '@' after ';' is not the split.
        {"sip:1000@pbx;user=phone@x", ""},
        // What follows the host name's first colon is not examined.
        {"sip:1000@pbx:abc", ""},
        {"sip:1000@pbx:", ""},
        {"sip:1000@pbx:65536", ""},
        {"sip:1000@pbx:5060:5061", ""},
        {"sip:1000@:5060", ""},
        // Host name characters include the dot wherever it stands.
        {"sip:1000@.", ""},
        {"sip:1000@pbx..lan", ""},
        {"sip:1000@pbx.", ""},

        {"sip:joe&co@pbx", kBadUser},
        {"sip:a@b@pbx", kBadUser},
        {"sip:j\xC3\xB6rg@pbx", kBadUser},

        {"sip:", kNoHost},
        {"sips:", kNoHost},
        {"sip:1000@", kNoHost},
        {"sip:1000@;user=phone", kNoHost},
        {"sip:;x", kNoHost},

        {"sip:1000@-pbx", kBadHost},
        {"sip:1000@pbx-", kBadHost},
        {"sip:1000@pbx-:5060", kBadHost},
        {"sip:1000@pbx_1", kBadHost},
        {"sip:1000@[2001:db8::1]", kBadHost},
        {"sip:1000@[2001:db8::1]:5060;transport=udp", kBadHost},
        {"sip:[::1]", kBadHost},
        {"sip:1000@2001:db8::1", ""},
        {"sip:1000@p\xC3\xA9x", kBadHost},
        {"sip:1000@pbx?X=1", kBadHost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        expect_status(validate_destination(c.input), c);
    }
}

TEST(InputChecksDtmf, Cases) {
    const std::vector<StatusCase> cases = {
        {"1", ""},
        {std::string(64, '9'), ""},
        {"12#*,ABCDabcd", ""},
        {"", "invalid dtmf length"},
        {std::string(65, '9'), "invalid dtmf length"},
        {"E", "dtmf contains forbidden characters"},
        {"1 2", "dtmf contains forbidden characters"},
        {"1;2", "dtmf contains forbidden characters"},
        {"1\n", "dtmf contains forbidden characters"},
        {"\xEF\xBC\x91", "dtmf contains forbidden characters"},  // fullwidth digit one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        expect_status(validate_dtmf(c.input), c);
    }
}

TEST(InputChecksStunHost, Cases) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"stun-1", true},
        {"10.0.0.5", true},
        {"10.0.0.5:3478", true},
        {"stun.example.com:1", true},
        {"999.1.1.1", true},
        {std::string(253, 'a'), true},
        // Whatever follows the first colon is not examined.
        {"x:anything", true},
        {"host:0", true},
        {"host:", true},
        {"host:3478:1", true},
        {"2001:db8::1", true},
        {"pbx:5060>;x", true},

        {"", false},
        {":3478", false},
        {"-stun", false},
        {"stun-", false},
        {"stun-:3478", false},
        {"a..b", false},
        {".a", false},
        {"stun.lan.", false},
        {"stun_1", false},
        {"stun\r\nX: y", false},
        {"stun ", false},
        {"st\xC3\xBCn", false},
        {"[2001:db8::1]:3478", false},
        {"[::1]", false},
        // Too long as a whole although the host alone would pass.
        {std::string(249, 'a') + ":3478", false},
        {std::string(254, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_stun_host(c.text), c.valid);
    }
}

TEST(InputChecksOutboundProxy, SipUrisPassAndTextsThatCouldLeaveTheRouteFail) {
    struct Case {
        std::string proxy;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"   ", true},
        {"proxy", true},
        {" proxy.example.com ", true},
        {"sips:proxy:5071;lr", true},
        {"sip:p;Transport=UDP", true},
        {"p;transport=tcp;lr", true},
        {"[2001:db8::5]", true},
        {"[2001:db8::5]:5070", true},
        {"sip:edge@10.0.0.1:5060;lr", true},
        {"sip:10.0.0.1;maddr=10.0.0.2?X-Site=desk%20a", true},
        {"p>\r\nX-Evil: 1", false},
        {"proxy\n", false},
        {"proxy\t", false},
        {std::string("pro\0xy", 6), false},
        {"proxy\x7f", false},
        {"p>", false},
        {"<sip:p>", false},
        {"two words", false},
        {"sip:", false},
        {"sip:p:port", false},
        {"sip:p:70000", false},
        {"sip:p;", false},
        {"sip:p;lr=", false},
        {"sip:p;a\"b", false},
        {"sip:@p", false},
        {"sip:p?", false},
        {"sip:p?novalue", false},
        {"sip:p;x=%zz", false},
        {"SIP:proxy", false},
        {"[2001:db8::5", false},
    };
    for (const auto& c : cases) EXPECT_EQ(database::is_valid_outbound_proxy(c.proxy), c.valid) << c.proxy;
}

// What the proxy's form allows, but written with its scheme: a bare text is
// more likely a number typed in the wrong field.
TEST(InputChecksVoicemailUri, FullSipUrisPassAndBareOrBrokenTextsFail) {
    struct Case {
        std::string uri;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"  ", true},
        {"sip:*97@pbx.example.com", true},
        {" sip:8000@10.0.0.1:5070 ", true},
        {"sips:vm@[2001:db8::5]:5061;transport=tls", true},
        {"sip:pbx.example.com", true},
        {"8000", false},
        {"8000@pbx.example.com", false},
        {"pbx.example.com", false},
        {"SIP:8000@pbx", false},
        {"tel:+5511", false},
        {"sip:", false},
        {"sip:vm@", false},
        {"sip:vm@pbx\r\nX-Evil: 1", false},
        {std::string("sip:vm@p\0bx", 12), false},
        {"sip:vm@pbx\x7f", false},
        {"<sip:vm@pbx>", false},
        {"sip:vm@pbx>", false},
        {"sip:v m@pbx", false},
        {"sip:vm#@pbx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(database::is_valid_voicemail_uri(c.uri), c.valid) << c.uri;
}

TEST(InputChecksControls, C0AndDelAnywhere) {
    EXPECT_FALSE(database::has_control_characters("alice.1_%+-"));
    EXPECT_FALSE(database::has_control_characters("Jo\xc3\xa3o"));
    for (const char* text : {"a\rb", "\n", "a\tb", "\x1f", "a\x7f"})
        EXPECT_TRUE(database::has_control_characters(text)) << text;
    EXPECT_TRUE(database::has_control_characters(std::string_view("a\0b", 3)));
}

TEST(InputChecksSanitize, DropsMarkupAndControlsKeepsTab) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Ana <ana>", "Ana ana"},
        {"Ana\tSilva", "Ana\tSilva"},
        {"A\nB\rC\x7F" "D", "ABCD"},
        {std::string("A\0B", 3), "AB"},
        {"A\xC2\x80" "B\xC2\x9F" "C", "ABC"},           // C1 controls
        {"A\xC2\xA0" "B", "A\xC2\xA0" "B"},             // U+00A0 is not a control
        // Direction controls U+202A-U+202E and U+2066-U+2069 go; their
        // neighbours U+2029, U+202F, U+2065 and U+206A stay.
        {"\xE2\x80\xAE" "4321\xE2\x80\xAC", "4321"},
        {"\xE2\x80\xAA" "a\xE2\x80\xAB" "b\xE2\x80\xAD" "c", "abc"},
        {"\xE2\x81\xA6" "a\xE2\x81\xA7" "b\xE2\x81\xA8" "c\xE2\x81\xA9", "abc"},
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"Jos\xC3\xA9 \xE5\xBC\xA0 \xF0\x9F\x98\x80", "Jos\xC3\xA9 \xE5\xBC\xA0 \xF0\x9F\x98\x80"},
        {"<<>>", ""},
        {"", ""},
        // Invalid UTF-8: stray continuation, truncated sequences, overlong
        // forms, surrogates, code points above U+10FFFF, bytes never used.
        {"A\x80" "B", "AB"},
        {"A\xE2\x82", "A"},
        {"A\xE2\x82" "B", "AB"},
        {"\xF0\x9F\x98", ""},
        {"\xC0\xBC" "x", "x"},                          // overlong '<'
        {"\xE0\x80\xBC" "x", "x"},
        {"\xED\xA0\x80" "x", "x"},                      // U+D800
        {"\xF4\x90\x80\x80" "x", "x"},
        {"\xFF\xFE" "x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sanitize_display_text(c.text, 128), c.expected);
    }
}

TEST(InputChecksSanitize, LimitCountsKeptCharacters) {
    const std::string long_name(200, 'n');
    EXPECT_EQ(sanitize_display_text(long_name, 128), std::string(128, 'n'));

    // Dropped characters do not count: the others move up.
    std::string with_breaks(130, 'x');
    with_breaks[10] = '\n';
    with_breaks[70] = '\n';
    EXPECT_EQ(sanitize_display_text(with_breaks, 128), std::string(128, 'x'));

    // 128 three-byte characters are 384 bytes and still all kept.
    std::string cjk;
    for (int i = 0; i < 130; ++i) cjk += "\xE5\xBC\xA0";
    const auto cleaned = sanitize_display_text(cjk, 128);
    EXPECT_EQ(cleaned.size(), 128u * 3);
    EXPECT_EQ(cleaned, cjk.substr(0, 128 * 3));

    EXPECT_EQ(sanitize_display_text("abc", 0), "");
    EXPECT_EQ(sanitize_display_text("a<b>c", 2), "ab");
    EXPECT_EQ(sanitize_display_text("\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 1), "\xF0\x9F\x98\x80");
}

}  // namespace
