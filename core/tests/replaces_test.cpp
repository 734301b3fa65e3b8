// Reading the Replaces header and a Refer-To's URI headers.

#include <gtest/gtest.h>

#include "sip/stack/replaces.h"

namespace {

using sipstack::parse_replaces;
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
