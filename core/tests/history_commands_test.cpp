// Clearing the call history before a point in time.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/history_commands.h"
#include "database/call_history.h"
#include "support/store_fixture.h"

namespace {

using ::testing::ElementsAre;

class ClearBeforeTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        open_raw().exec(
            "INSERT INTO call_history (id, direction, remote_number, started_at) VALUES "
            "('old', 'inbound', '1', '999999999'), "     // 2001, nine digits
            "('mid', 'inbound', '2', '1700000000'), "
            "('new', 'inbound', '3', '1734000000'), "
            "('none', 'inbound', '4', NULL), "
            "('odd', 'inbound', '5', 'yesterday')");
    }
    std::vector<std::string> left() { return open_raw().column("SELECT id FROM call_history ORDER BY id"); }
};

TEST_F(ClearBeforeTest, ComparesStartTimesAsNumbers) {
    auto deleted = commands::clear_history_before("99999999", db());
    ASSERT_TRUE(deleted) << deleted.message();
    EXPECT_EQ(*deleted, 0) << "a 1973 cut-off deletes nothing, though it sorts after every row as text";

    deleted = commands::clear_history_before("1700000001", db());
    ASSERT_TRUE(deleted) << deleted.message();
    EXPECT_EQ(*deleted, 2);
    EXPECT_THAT(left(), ElementsAre("new", "none", "odd"));

    EXPECT_EQ(*commands::clear_history_before("1700000001", db()), 0) << "the second run finds nothing";
    EXPECT_EQ(*commands::clear_history_before("1734000000", db()), 0) << "a row started at the cut-off stays";
    EXPECT_EQ(*commands::clear_history_before("9999999999", db()), 1);
    EXPECT_THAT(left(), ElementsAre("none", "odd")) << "rows without a numeric start are never deleted";
}

TEST_F(ClearBeforeTest, RefusesATimestampThatIsNotADecimalNumber) {
    for (const std::string bad : {"", "abc", "1.7e9", " 1700000000", "1700000000 ", "+1", "-", "0x10",
                                  "99999999999999999999"}) {
        auto deleted = commands::clear_history_before(bad, db());
        ASSERT_FALSE(deleted) << bad;
        EXPECT_EQ(deleted.message(),
                  "invalid timestamp '" + bad + "': expected Unix seconds as a decimal integer");
    }
    EXPECT_EQ(left().size(), 5u);
    EXPECT_EQ(*commands::clear_history_before("-1", db()), 0);
}

}  // namespace
