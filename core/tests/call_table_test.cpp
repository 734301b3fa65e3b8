// The call table's two ways to a call: the engine's callId and the stack's
// recycled call id, as placing, reporting and ending a call use them.

#include <gtest/gtest.h>

#include "sip/call_table.h"

namespace {

sip::CallRecord on_stack(int stack_id) {
    sip::CallRecord record;
    record.stack_call_id = stack_id;
    return record;
}

TEST(CallTable, APlacedCallIsNamedByTheFirstReportAndItsIdIsFreeOnceItEnds) {
    sip::CallTable table;
    table.add("placed", sip::CallRecord{});
    EXPECT_EQ(table.stack_id_of("placed"), std::nullopt);  // nothing to act on yet
    EXPECT_EQ(table.call_id_of(3), std::nullopt);

    // A report of another call, or of no placed call, binds nothing.
    EXPECT_EQ(table.resolve(3, ""), std::nullopt);
    EXPECT_EQ(table.resolve(3, "other"), std::nullopt);
    EXPECT_EQ(table.resolve(3, "placed"), "placed");
    EXPECT_EQ(table.resolve(3, ""), "placed");
    EXPECT_EQ(table.stack_id_of("placed"), 3);
    // make-call's own bind after the report changes nothing.
    table.bind("placed", 4);
    EXPECT_EQ(table.stack_id_of("placed"), 3);
    EXPECT_EQ(table.call_id_of(4), std::nullopt);
    // A placement the stack took up is no longer dropped as refused.
    table.drop_unplaced("placed");
    EXPECT_EQ(table.size(), 1u);

    // The id goes to the next call once this one leaves.
    ASSERT_TRUE(table.take("placed"));
    EXPECT_EQ(table.call_id_of(3), std::nullopt);
    EXPECT_EQ(table.add("next", on_stack(3)), "next");
    EXPECT_EQ(table.call_id_of(3), "next");
}

TEST(CallTable, AStackIdNamesOneCallOnly) {
    sip::CallTable table;
    EXPECT_EQ(table.add("first", on_stack(2)), "first");
    EXPECT_EQ(table.add("second", on_stack(2)), "first");
    EXPECT_EQ(table.size(), 1u);

    // A call placed and ended before make-call returned: the id meanwhile
    // named a newer call, which keeps it.
    table.add("placed", sip::CallRecord{});
    table.bind("placed", 2);
    EXPECT_EQ(table.stack_id_of("placed"), std::nullopt);
    EXPECT_EQ(table.call_id_of(2), "first");
    table.drop_unplaced("placed");
    table.bind("placed", 5);  // gone: nothing to bind
    EXPECT_EQ(table.call_id_of(5), std::nullopt);
    EXPECT_EQ(table.find("placed"), std::nullopt);
}

TEST(CallTable, AnEndedCallLeavesItsConferencePeers) {
    sip::CallTable table;
    table.add("a", on_stack(0));
    table.add("b", on_stack(1));
    table.join_conference("a", "b");
    table.join_conference("b", "a");
    EXPECT_EQ(table.find("a")->conference_peers, std::vector<std::string>{"b"});
    EXPECT_EQ(table.find("b")->conference_peers, std::vector<std::string>{"a"});
    ASSERT_TRUE(table.take("b"));
    EXPECT_TRUE(table.find("a")->conference_peers.empty());
}

}  // namespace
