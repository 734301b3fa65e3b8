// Reading an INVITE's ask to be answered without the user, as PBXes write it.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sip/stack/answer_request.h"

namespace {

using sipstack::AnswerHeaders;
using sipstack::requested_answer_delay;

// One row of the table. The headers are braced as Call-Info, Alert-Info and Answer-Mode, each a
// list of header lines, so two strings in one list stand for the same header sent twice.
struct Case {
    const char* what;
    AnswerHeaders headers;
    // nullopt means nothing asks and the call just rings; 0 asks for an answer at once. The two
    // must not be mixed up.
    std::optional<std::uint32_t> delay;
};

TEST(AnswerRequest, ReadsEachHeaderAsPbxesWriteIt) {
    // Commas separate values within a line, but not inside <> or quotes: in the row with
    // x="a,b;answer-after=9" the 9 belongs to the quoted text and the 8 counts. Where two values
    // ask, the first wins. Malformed or out-of-range numbers, such as 3601, ask nothing instead of
    // being clamped. The last two rows mix headers: a valid answer-after sets the wait even beside
    // Answer-Mode, and an unreadable one leaves Alert-Info to decide.
    const std::vector<Case> cases = {
        {"nothing asks", {}, std::nullopt},
        {"answer-after", {{"<sip:pbx.example>;answer-after=0"}, {}, {}}, 0},
        {"answer-after with a wait", {{"<sip:pbx.example>;answer-after=5"}, {}, {}}, 5},
        {"case-insensitive name, blanks", {{"<sip:pbx> ; Answer-After = 2 "}, {}, {}}, 2},
        {"quoted value", {{"<sip:pbx>;answer-after=\"3\""}, {}, {}}, 3},
        {"after other parameters", {{"<http://pbx/x>;purpose=info;answer-after=1"}, {}, {}}, 1},
        {"second value of a line", {{"<http://pbx/photo.jpg>;purpose=icon, <sip:pbx>;answer-after=4"}, {}, {}}, 4},
        {"second line", {{"<http://pbx/photo.jpg>;purpose=icon", "<sip:pbx>;answer-after=6"}, {}, {}}, 6},
        {"comma inside the URI", {{"<http://pbx/a,b>;answer-after=7"}, {}, {}}, 7},
        {"comma inside a quoted value", {{"<sip:pbx>;x=\"a,b;answer-after=9\";answer-after=8"}, {}, {}}, 8},
        {"first of two", {{"<sip:pbx>;answer-after=2, <sip:pbx>;answer-after=0"}, {}, {}}, 2},
        {"not a number", {{"<sip:pbx>;answer-after=soon"}, {}, {}}, std::nullopt},
        {"negative", {{"<sip:pbx>;answer-after=-1"}, {}, {}}, std::nullopt},
        {"no value", {{"<sip:pbx>;answer-after"}, {}, {}}, std::nullopt},
        {"longer than an hour", {{"<sip:pbx>;answer-after=3601"}, {}, {}}, std::nullopt},
        {"too many digits", {{"<sip:pbx>;answer-after=99999999999999999999"}, {}, {}}, std::nullopt},
        {"unclosed URI", {{"<sip:pbx;answer-after=0"}, {}, {}}, std::nullopt},
        {"unclosed quote", {{"<sip:pbx>;answer-after=\"0"}, {}, {}}, std::nullopt},
        {"a purpose only", {{"<sip:pbx>;purpose=answer-after"}, {}, {}}, std::nullopt},
        {"alert-autoanswer", {{}, {"<http://www.notused.com>;info=alert-autoanswer"}, {}}, 0},
        {"intercom, upper case, quoted", {{}, {"<http://x>;INFO=\"Intercom\""}, {}}, 0},
        {"without a URI", {{}, {"info=alert-autoanswer;delay=0"}, {}}, 0},
        {"among ring tones", {{}, {"<http://x/ring.wav>, <http://x>;info=alert-autoanswer"}, {}}, 0},
        {"a ring tone only", {{}, {"<http://x/ring.wav>;info=ring2"}, {}}, std::nullopt},
        {"Answer-Mode Auto", {{}, {}, {"Auto"}}, 0},
        {"Answer-Mode auto;require", {{}, {}, {" auto ;require"}}, 0},
        {"Answer-Mode Manual", {{}, {}, {"Manual"}}, std::nullopt},
        {"Answer-Mode a longer token", {{}, {}, {"Automatic"}}, std::nullopt},
        {"the stated wait beside Answer-Mode", {{"<sip:pbx>;answer-after=3"}, {}, {"Auto"}}, 3},
        {"a bad answer-after beside Alert-Info", {{"<sip:pbx>;answer-after=x"}, {"<a>;info=intercom"}, {}}, 0},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the ones after it; the row's
    // name is printed with the failure.
    for (const Case& c : cases) EXPECT_EQ(requested_answer_delay(c.headers), c.delay) << c.what;
}

// The reading is bounded: past the values it reads, a header asks nothing,
// and a huge line is read once through.
TEST(AnswerRequest, ReadsABoundedNumberOfValues) {
    // Forty icon values come first, each ending in a comma, so the one that asks is the 41st value
    // of a single line and lies past the limit.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "<http://pbx/" + std::to_string(i) + ">;purpose=icon, ";
    EXPECT_EQ(requested_answer_delay({{many + "<sip:pbx>;answer-after=0"}, {}, {}}), std::nullopt);
    // The same count spread over lines: forty lines of one value each, then the asking line.
    // Splitting the values up does not get round the limit.
    std::vector<std::string> lines(40, "<http://pbx/x>;purpose=icon");
    lines.push_back("<sip:pbx>;answer-after=0");
    EXPECT_EQ(requested_answer_delay({lines, {}, {}}), std::nullopt);

    // The run of semicolons makes a huge number of empty parameters ahead of answer-after, so the
    // limit on parameters is reached before it is read.
    const std::string long_line = "<sip:pbx>;" + std::string(200000, ';') + "answer-after=0";
    EXPECT_EQ(requested_answer_delay({{long_line}, {}, {}}), std::nullopt) << "past the parameters read";
    // Here answer-after comes first and the commas are inside quotes, so they start no new values
    // and the stated 1 still holds.
    const std::string long_value = "<sip:pbx>;answer-after=1;x=\"" + std::string(200000, ',') + "\"";
    EXPECT_EQ(requested_answer_delay({{long_value}, {}, {}}), 1u);
}

}  // namespace
