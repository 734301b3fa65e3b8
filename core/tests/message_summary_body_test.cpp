// Message-summary documents: the reports PBXs send read as their counts, and
// the ones that are refused or whose counts are ignored.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "sip/stack/message_summary_body.h"

namespace {

using sipstack::MessageSummary;
using sipstack::read_message_summary;

// The expected result when a voice line was read: the second field is set to true here, and cases
// without usable counts write the struct out with false and zeros. Left-out urgent counts stay
// nullopt, which is not the same as the 0 and 0 of "(0/0)".
MessageSummary counts(bool waiting, unsigned fresh, unsigned old, std::optional<unsigned> urgent_new = std::nullopt,
                      std::optional<unsigned> urgent_old = std::nullopt) {
    return MessageSummary{waiting, true, fresh, old, urgent_new, urgent_old};
}

TEST(MessageSummaryBody, ReadsTheReportsPbxsSend) {
    struct Case {
        const char* name;
        std::string body;
        // Empty means the whole document is refused; a value whose second field is false means the
        // flag was taken and the counts were ignored.
        std::optional<MessageSummary> expected;
    };
    // In "2/8 (0/2)" the order is new, old, urgent new, urgent old. 12345678901 has eleven digits
    // and does not fit 32 bits. The oversized body is its 23-byte flag line plus as many blanks as
    // the limit allows, so it is 23 bytes over.
    const Case cases[] = {
        {"RFC 3842's example", "Messages-Waiting: yes\r\nMessage-Account: sip:alice@vmail.example.com\r\n"
                               "Voice-Message: 2/8 (0/2)\r\n", counts(true, 2, 8, 0, 2)},
        {"no urgent counts", "Messages-Waiting: yes\r\nVoice-Message: 1/0\r\n", counts(true, 1, 0)},
        {"all read", "Messages-Waiting: no\r\nVoice-Message: 0/4 (0/0)\r\n", counts(false, 0, 4, 0, 0)},
        {"bare newlines, case and spacing as some PBXs write them",
         "messages-waiting:YES\nvoice-message:  3 / 1  ( 1 / 0 )\n", counts(true, 3, 1, 1, 0)},
        {"only the flag", "Messages-Waiting: yes\r\n", MessageSummary{true, false, 0, 0, {}, {}}},
        {"other classes are not voicemail", "Messages-Waiting: yes\r\nFax-Message: 4/0\r\n",
         MessageSummary{true, false, 0, 0, {}, {}}},
        {"the first voice line counts", "Messages-Waiting: yes\r\nVoice-Message: 1/2\r\nVoice-Message: 9/9\r\n",
         counts(true, 1, 2)},
        {"a malformed count is ignored", "Messages-Waiting: yes\r\nVoice-Message: 1/x\r\n",
         MessageSummary{true, false, 0, 0, {}, {}}},
        {"an unclosed urgent part is ignored", "Messages-Waiting: yes\r\nVoice-Message: 1/2 (0/1\r\n",
         MessageSummary{true, false, 0, 0, {}, {}}},
        {"a count too long for a mailbox is ignored", "Messages-Waiting: yes\r\nVoice-Message: 12345678901/0\r\n",
         MessageSummary{true, false, 0, 0, {}, {}}},
        {"no flag", "Voice-Message: 2/8\r\n", std::nullopt},
        {"a flag that is neither yes nor no", "Messages-Waiting: maybe\r\nVoice-Message: 2/8\r\n", std::nullopt},
        {"two flags", "Messages-Waiting: yes\r\nMessages-Waiting: no\r\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"too large", "Messages-Waiting: yes\r\n" + std::string(sipstack::kMaxMessageSummaryBody, ' '), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_message_summary(c.body);
        // Presence is compared first, so that both sides hold a value when they are dereferenced
        // below. A mismatch ends the test, and the cases after it do not run.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (read) EXPECT_TRUE(*read == *c.expected);
    }
}

}  // namespace
