#include "sip/utf8.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

TEST(Utf8Lossy, KeepsWellFormedTextByteForByte) {
    for (std::string_view text : {std::string_view(""), std::string_view("sip:alice@example.com"),
                                  std::string_view("Jo\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x93\x9E"),
                                  std::string_view("line\r\nnext\ttab\0nul", 18), std::string_view("\xF4\x8F\xBF\xBF")})
        EXPECT_EQ(sip::utf8_lossy(text), std::string(text));
}

TEST(Utf8Lossy, ReplacesEveryMalformedSequence) {
    // Overlong, surrogate, past U+10FFFF, cut short, stray continuation, bytes never used.
    for (std::string_view bad : {"a\xC0\xAF" "b", "a\xED\xA0\x80" "b", "a\xF4\x90\x80\x80" "b", "a\xE2\x82", "a\x80" "b",
                                 "a\xFF" "b", "a\xE0\x80\x80" "b", "a\xF0\x80\x80\x80" "b"}) {
        const std::string out = sip::utf8_lossy(bad);
        EXPECT_NE(out.find(kReplacement), std::string::npos) << "for " << testing::PrintToString(std::string(bad));
        EXPECT_EQ(out.front(), 'a');
        for (unsigned char c : out) EXPECT_NE(c, 0xFF);
    }
}

// A long text is passed in runs of ASCII: a sequence anywhere in it, at
// either side of a run's boundary or at its very end, is still read.
TEST(Utf8Lossy, ASequenceAnywhereInALongTextIsRead) {
    const std::string ascii(40, 'x');
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
        std::string good = ascii;
        good.insert(at, "\xE2\x82\xAC");
        EXPECT_EQ(sip::utf8_lossy(good), good) << at;
        std::string bad = ascii;
        bad.insert(at, "\xE2\x82");
        const std::string out = sip::utf8_lossy(bad);
        EXPECT_EQ(out.find(kReplacement), at) << at;
        EXPECT_EQ(out.size(), ascii.size() + kReplacement.size()) << at;
    }
}

}  // namespace
