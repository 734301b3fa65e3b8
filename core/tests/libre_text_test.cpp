// Addresses as text, the same as libre's own printing of them.

#include <string>

#include <gtest/gtest.h>

#include "sip/stack/libre_text.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace {

TEST(LibreText, AnAddressReadsAsLibrePrintsIt) {
    for (const char* address : {"127.0.0.1", "10.0.100.9", "255.255.255.255", "1.2.3.4", "192.168.0.10", "0.0.0.1",
                                "100.99.10.0", "::1", "2001:db8::5", "::ffff:10.1.2.3"}) {
        struct sa sa;
        ASSERT_EQ(sa_set_str(&sa, address, 5060), 0) << address;
        char printed[64] = {0};
        ASSERT_EQ(sa_ntop(&sa, printed, sizeof printed), 0) << address;
        EXPECT_EQ(sipstack::host_text(&sa), std::string(printed)) << address;
    }
    struct sa any;
    ASSERT_EQ(sa_set_str(&any, "0.0.0.0", 5060), 0);
    EXPECT_EQ(sipstack::host_text(&any), "");
    EXPECT_EQ(sipstack::host_text(nullptr), "");
}

}  // namespace
