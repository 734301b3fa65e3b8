// The telephone-event lists an answer may claim: only events both sides name.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sip/media/telephone_events.h"

namespace {

TEST(TelephoneEvents, AnAnswerNamesOnlyTheEventsBothSidesName) {
    struct Case {
        std::string theirs;
        std::string common;
    };
    const std::vector<Case> cases = {
        {"0-15", "0-15"},
        {"0-16", "0-16"},
        {"0-255", "0-16"},
        {"", "0-15"},  // no list: the default one
        {"0-11,16", "0-11,16"},
        {"16,0-3", "0-3,16"},
        {" 0-9 , 11 ", "0-9,11"},
        {"32-40", ""},
        {"12-x,5,9-3,300,7", "5,7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::common_telephone_events(media::kOfferedTelephoneEvents, c.theirs), c.common) << c.theirs;
}

}  // namespace
