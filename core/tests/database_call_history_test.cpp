// The call history: writing ended calls, filtering, searching and paging.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/store_records.h"
#include "database/call_history.h"
#include "support/store_fixture.h"

namespace {

using database::CallHistoryEntry;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The start time is used for the end time too, with no answer time and a duration of 0. Passing no
// start therefore leaves both times absent, which the ordering tests use for rows that sort last.
CallHistoryEntry call(std::string id, std::string direction, std::string number,
                      std::optional<std::string> name, std::optional<std::string> started) {
    return CallHistoryEntry{id, "acc-1", direction, number, name, std::nullopt, started,
                            std::nullopt, started, 0, "sip-" + id, std::nullopt};
}

// Tests insert records and compare the returned ids, which checks which rows match and their order
// at once. The raw connection from open_raw() serves as a second view of the same tables.
class CallHistoryTest : public testsupport::StoreTest {
protected:
    void insert(const CallHistoryEntry& entry) {
        auto status = database::insert_call_history(entry, db());
        // A failure here ends only the helper, so the calling test continues with the row absent.
        ASSERT_TRUE(status) << status.message();
    }
    // The defaults ask for the first 100 rows. Tests that need the whole list pass a limit of -1.
    std::vector<std::string> ids(std::optional<std::string> direction, std::optional<std::string> search,
                                 std::int64_t limit = 100, std::int64_t offset = 0) {
        auto rows = database::list_call_history(direction, search, limit, offset, db());
        // A failed query also returns an empty list, but this check marks the test as failed, so
        // an error cannot pass for an expected empty result.
        EXPECT_TRUE(rows) << rows.message();
        std::vector<std::string> result;
        if (rows)
            for (const auto& row : *rows) result.push_back(row.id);
        return result;
    }
};

TEST_F(CallHistoryTest, EveryFieldRoundTripsAndDuplicatesAreRefused) {
    // One record has all its fields filled and the other leaves out each optional one, so a
    // swapped column or an absent value stored as empty text would break the comparison below.
    const CallHistoryEntry full{"call-1", "acc-1", "inbound", "+5511999990000", "Ana", "contact-1", "1700000000",
                                "1700000003", "1700000063", 60, "abc@pbx", "/rec/call-1.wav"};
    const CallHistoryEntry bare{"call-2", std::nullopt, "missed", "201", std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt};
    insert(full);
    insert(bare);

    // Only the number differs, so the refusal rests on the id alone. The listing below still
    // equals the first record, which shows that the second insert did not overwrite it.
    CallHistoryEntry again = full;
    again.remote_number = "999";
    auto duplicate = database::insert_call_history(again, db());
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.message(), "UNIQUE constraint failed: call_history.id");

    auto rows = database::list_call_history(std::nullopt, std::nullopt, 100, 0, db());
    ASSERT_TRUE(rows) << rows.message();
    EXPECT_THAT(*rows, ElementsAre(full, bare)) << "rows without started_at come last";
}

TEST_F(CallHistoryTest, DirectionAndSearchFilters) {
    // The numbers are close variants so that wildcards can tell them apart: "1_3" fits 1234 and
    // 1x34 but not 134, where no character stands between the 1 and the 3.
    insert(call("c1", "inbound", "1234", "Ana Souza", "1700000001"));
    insert(call("c2", "missed", "1x34", std::nullopt, "1700000002"));
    insert(call("c3", "outbound", "555", "bruno", "1700000003"));
    insert(call("c4", "missed", "134", "Carla", "1700000004"));

    // An absent direction means no filter, while an empty one is a filter that no row meets. For
    // the search, absent and empty give the same rows.
    const struct {
        std::optional<std::string> direction;
        std::optional<std::string> search;
        std::vector<std::string> expected;
    } cases[] = {
        {std::nullopt, std::nullopt, {"c4", "c3", "c2", "c1"}},
        {"missed", std::nullopt, {"c4", "c2"}},
        {"", std::nullopt, {}},                                // an empty direction matches no row
        {std::nullopt, "", {"c4", "c3", "c2", "c1"}},          // "%%" matches every row
        {std::nullopt, "1_3", {"c2", "c1"}},                   // "_" is a one-character wildcard
        {std::nullopt, "%", {"c4", "c3", "c2", "c1"}},
        {std::nullopt, "SOUZA", {"c1"}},                       // names match, ASCII case ignored
        {std::nullopt, "x3", {"c2"}},                          // a NULL name still matches by number
        {"missed", "34", {"c4", "c2"}},
        {"inbound", "555", {}},
    };
    for (const auto& c : cases) {
        // The placeholder keeps an absent filter apart from an empty one in the failure output.
        SCOPED_TRACE(fmt::format("direction={} search={}", c.direction.value_or("<none>"),
                                 c.search.value_or("<none>")));
        EXPECT_EQ(ids(c.direction, c.search), c.expected);
    }
}

// Searches the trigram index can serve find exactly what the plain LIKE scan
// of the table finds, while rows come, change and go.
TEST_F(CallHistoryTest, IndexedSearchesFindWhatTheTableScanFinds) {
    // The rows cover blanks and hyphens in a number, double quotes in a name, a capital and a
    // small accented letter, a NULL name and a row without a start time.
    insert(call("c1", "inbound", "+55 11 91234-5678", "Ana Souza", "1700000001"));
    insert(call("c2", "missed", "5511912345", std::nullopt, "1700000002"));
    insert(call("c3", "outbound", "201", "\xC3\x89lida \"Lu\"", "1700000003"));
    insert(call("c4", "missed", "202", "\xC3\xA9lida", "1700000004"));
    insert(call("c5", "inbound", "sip:1234@pbx", "Bruno", std::nullopt));
    auto raw = open_raw();
    // Builds the expected result with a plain LIKE on the table. The search text is pasted into
    // the SQL, so the texts below must not contain a single quote. Start times are distinct and at
    // most one row lacks one, so ordering by that column alone gives one definite order.
    const auto scanned = [&](const std::optional<std::string>& direction, const std::string& search) {
        std::string sql = "SELECT id FROM call_history WHERE (remote_number LIKE '%" + search +
                          "%' OR remote_name LIKE '%" + search + "%')";
        if (direction) sql += " AND direction = '" + *direction + "'";
        return raw.column(sql + " ORDER BY started_at DESC");
    };
    // The list mixes searches for the index with ones it cannot serve: "zz" is shorter than three
    // characters and holds no trigram, and "1_3" carries a LIKE wildcard. Those with a double
    // quote matter because that character delimits strings in the full-text query syntax.
    const std::vector<std::string> searches = {"1234", "ANA SOUZA", "ouz", "\xC3\xA9lida", "\xC3\x89LIDA",
                                               "lida \"lu\"", "\"lu", "12345678", "234@p", "nobody",
                                               "11 9", "zz", "1_3"};
    // Repeated after each change to the table, with and without a direction. The limit of -1 keeps
    // paging from cutting the result, since the scan has no limit either.
    const auto check_all = [&](const char* when) {
        for (const auto& search : searches)
            for (const auto& direction : {std::optional<std::string>(), std::optional<std::string>("missed")}) {
                SCOPED_TRACE(fmt::format("{}: search={} direction={}", when, search, direction.value_or("<none>")));
                EXPECT_EQ(ids(direction, search, -1), scanned(direction, search));
            }
    };
    // Asks the index table directly. The search function alone would give the same answer from a
    // table scan, so it could not prove that the index holds the row.
    EXPECT_EQ(raw.value("SELECT count(*) FROM call_history_search WHERE call_history_search MATCH '\"ouz\"'"), "1");
    EXPECT_EQ(ids(std::nullopt, "ouz"), (std::vector<std::string>{"c1"}));
    EXPECT_EQ(ids(std::nullopt, "\xC3\xA9lida"), (std::vector<std::string>{"c4"})) << "only ASCII folds";
    check_all("inserted");

    // The update goes straight to the table, past the database functions, so the index has to
    // follow a plain SQL change: the old name must stop matching and the new one must start.
    raw.exec("UPDATE call_history SET remote_name = 'Ana Lima', remote_number = '777' WHERE id = 'c1'");
    EXPECT_THAT(ids(std::nullopt, "ouz"), IsEmpty());
    EXPECT_EQ(ids(std::nullopt, "ana lim"), (std::vector<std::string>{"c1"}));
    check_all("updated");

    ASSERT_TRUE(database::delete_call_history_entry("c2", db()));
    // The deleted c2 was the last row containing 12345: c1 now has number 777, and c5 holds only
    // 1234.
    EXPECT_THAT(ids(std::nullopt, "12345"), IsEmpty());
    check_all("one deleted");

    ASSERT_TRUE(database::delete_all_call_history(db()));
    // Both accented names contained "lid", so a count of 0 shows that clearing the history emptied
    // the index of them too.
    EXPECT_EQ(raw.value("SELECT count(*) FROM call_history_search WHERE call_history_search MATCH '\"lid\"'"), "0");
    // Reuses the number of the deleted c2, so the search must find the new row and nothing left
    // over from the old one.
    insert(call("c6", "inbound", "5511912345", "Ana", "1700000006"));
    EXPECT_EQ(ids(std::nullopt, "9123"), (std::vector<std::string>{"c6"}));
    check_all("all deleted, one new");
}

TEST_F(CallHistoryTest, PagesComeNewestFirst) {
    // Calls start one second apart, so c249 is the newest and the order has no ties.
    for (int i = 0; i < 250; ++i) insert(call(fmt::format("c{:03}", i), "inbound", "201", std::nullopt,
                                             std::to_string(1700000000 + i)));
    std::vector<std::string> second_hundred;
    // Position 0 is c249, so offset 100 begins at 249 - 100 = 149, and a hundred rows end at c050.
    for (int i = 149; i >= 50; --i) second_hundred.push_back(fmt::format("c{:03}", i));
    EXPECT_THAT(ids(std::nullopt, std::nullopt, 100, 100), ElementsAreArray(second_hundred));
    EXPECT_EQ(ids(std::nullopt, std::nullopt, 100, 200).size(), 50u);
    EXPECT_EQ(ids(std::nullopt, std::nullopt, -1, 0).size(), 250u) << "a negative limit means no limit";
    // A negative offset counts as 0, so the single row returned is the newest.
    EXPECT_EQ(ids(std::nullopt, std::nullopt, 1, -5), (std::vector<std::string>{"c249"}));
}

// A deep page is the slice of the whole list at its offset, ties on
// started_at and rows without it included, with or without a direction.
TEST_F(CallHistoryTest, DeepPagesAreSlicesOfTheWholeList) {
    const char* directions[] = {"inbound", "missed", "outbound"};
    for (int i = 0; i < 60; ++i) {
        std::optional<std::string> started;
        // Every eleventh call has no start time, and the integer division gives neighbours the
        // same second: calls 3, 4 and 5 all start at 1700000001.
        if (i % 11 != 0) started = std::to_string(1700000000 + i / 3);  // three calls a second
        // Since 37 and 60 share no factor, the ids are all different but out of insertion order:
        // call 1 becomes c37 and call 2 becomes c14. Ties thus cannot be settled by luck where id
        // order and row order agree.
        insert(call(fmt::format("c{:02}", (i * 37) % 60), directions[i % 3], "201", std::nullopt, started));
    }
    for (const std::optional<std::string> direction : {std::optional<std::string>(), std::optional<std::string>("missed")}) {
        // The unpaged list is the reference, so the test demands no particular order among ties,
        // only that each page uses the same one.
        const std::vector<std::string> whole = ids(direction, std::nullopt, -1, 0);
        // The offsets reach the last row and beyond for both lists: 59 and 60 for all sixty calls,
        // 19 and 40 for the twenty missed ones.
        for (const std::int64_t offset : {1, 2, 5, 13, 19, 40, 59, 60, 70}) {
            for (const std::int64_t limit : {1, 7, -1}) {
                SCOPED_TRACE(fmt::format("direction={} offset={} limit={}", direction.value_or("<none>"), offset, limit));
                // Both ends are clamped to the list size. With 60 rows, offset 70 gives an empty
                // slice, and offset 59 with limit 7 gives just the last row.
                const auto from = std::min<std::size_t>(whole.size(), static_cast<std::size_t>(offset));
                const auto to = limit < 0 ? whole.size() : std::min(whole.size(), from + static_cast<std::size_t>(limit));
                EXPECT_EQ(ids(direction, std::nullopt, limit, offset),
                          std::vector<std::string>(whole.begin() + static_cast<std::ptrdiff_t>(from),
                                                   whole.begin() + static_cast<std::ptrdiff_t>(to)));
            }
        }
    }
}

TEST_F(CallHistoryTest, DeletingOneOrAll) {
    insert(call("c1", "inbound", "1", std::nullopt, "1700000001"));
    insert(call("c2", "inbound", "2", std::nullopt, "1700000002"));
    ASSERT_TRUE(database::delete_call_history_entry("c1", db()));
    // Deleting an id that is already gone succeeds, so callers need not check for the row first.
    EXPECT_TRUE(database::delete_call_history_entry("c1", db()));
    EXPECT_EQ(ids(std::nullopt, std::nullopt), (std::vector<std::string>{"c2"}));
    ASSERT_TRUE(database::delete_all_call_history(db()));
    EXPECT_THAT(ids(std::nullopt, std::nullopt), IsEmpty());
}

TEST(CallHistoryJson, KeysInDeclaredOrderAndAbsentValuesAsNull) {
    const CallHistoryEntry unanswered{"call-9", std::nullopt, "missed", "201", std::nullopt, std::nullopt,
                                      "1700000000", std::nullopt, "1700000020", 0, "x@pbx", std::nullopt};
    // Absent values are written as null and their keys stay in place. Times are JSON strings here,
    // while the duration is a number.
    EXPECT_EQ(api::Codec<database::CallHistoryEntry>::encode(unanswered).dump(),
              R"({"id":"call-9","accountId":null,"direction":"missed","remoteNumber":"201","remoteName":null,)"
              R"("contactId":null,"startedAt":"1700000000","answeredAt":null,"endedAt":"1700000020",)"
              R"("durationSeconds":0,"sipCallId":"x@pbx","recordingPath":null})");
}

}  // namespace
