// Reading the Replaces header and a Refer-To's URI headers.

#include <gtest/gtest.h>

#include "sip/stack/replaces.h"

namespace {

using sipstack::parse_replaces;
using sipstack::print_replaces;
using sipstack::ReplacesTarget;
using sipstack::refer_to_replaces;

TEST(Replaces, ParsesTheDialogAndItsFlag) {
    auto r = parse_replaces(" 98asjd8@test.com ; from-tag=abc ;TO-TAG=xyz;early-only\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->call_id, "98asjd8@test.com");
    EXPECT_EQ(r->to_tag, "xyz");
    EXPECT_EQ(r->from_tag, "abc");
    EXPECT_TRUE(r->early_only);
    auto plain = parse_replaces("c;to-tag=1;from-tag=2;x=y");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->early_only);
    for (const char* bad : {"", "c", "c;to-tag=1", "c;from-tag=2", "c;to-tag=;from-tag=2", ";to-tag=1;from-tag=2",
                            "a b;to-tag=1;from-tag=2"})
        EXPECT_FALSE(parse_replaces(bad)) << bad;
}

// The ids come from a PBX's document: one that could end the header, add a
// parameter or another header is not sent.
TEST(Replaces, PrintsOnlyIdsThatStayInTheirHeader) {
    EXPECT_EQ(print_replaces({"a84b@192.0.2.4", "1928", "8as7", true}), "a84b@192.0.2.4;to-tag=1928;from-tag=8as7;early-only");
    EXPECT_EQ(print_replaces({"x(1)<2>:3", "t-1.!%*_+`'~", "f", false}), "x(1)<2>:3;to-tag=t-1.!%*_+`'~;from-tag=f");
    const ReplacesTarget bad[] = {
        {"", "t", "f", true},           {"c", "", "f", true},          {"c", "t", "", true},
        {"c\r\nX-A: 1", "t", "f", true}, {"c", "t;early-only", "f", false}, {"c", "t", "f=g", true},
        {"a@b@c", "t", "f", true},      {"@b", "t", "f", true},        {"c d", "t", "f", true},
        {"c", "t", std::string(300, 'f'), true},
    };
    for (const auto& target : bad) EXPECT_FALSE(print_replaces(target)) << target.call_id << " " << target.to_tag;
    // What is printed reads back as the same dialog.
    const auto read = parse_replaces(*print_replaces({"a@b", "t", "f", true}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->call_id, "a@b");
    EXPECT_EQ(read->to_tag, "t");
    EXPECT_EQ(read->from_tag, "f");
    EXPECT_TRUE(read->early_only);
}

TEST(Replaces, ReferToHeadersCarryOnlyAReplaces) {
    EXPECT_EQ(refer_to_replaces(""), "");
    EXPECT_EQ(refer_to_replaces("Replaces=a%40b%3Bto-tag%3D1%3Bfrom-tag%3D2"), "a@b;to-tag=1;from-tag=2");
    EXPECT_EQ(refer_to_replaces("replaces=x"), "x");
    for (const char* bad : {"Subject=hi", "Replaces=x&Subject=hi", "Replaces=x&Replaces=y", "Replaces",
                            "Replaces=", "Replaces=a%4", "Replaces=a%zz", "Replaces=a%0D%0AEvil:%201",
                            "Repl%61ces=x&Contact=y"})
        EXPECT_FALSE(refer_to_replaces(bad)) << bad;
}

}  // namespace
