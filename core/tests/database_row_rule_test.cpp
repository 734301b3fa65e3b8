// Rows that other software wrote and that break the row rule fail the whole
// list with a message naming the column.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "database/accounts.h"
#include "database/blf_entries.h"
#include "database/call_history.h"
#include "database/settings.h"
#include "support/store_fixture.h"

namespace {

class RowRuleTest : public testsupport::StoreTest {};

template <class T>
std::string error_of(const orl::Result<T>& result) {
    return result ? std::string("<no error>") : result.message();
}

TEST(RowRule, BrokenRowsFailTheirListWithTheColumnNamed) {
    // Each fixture writes one good row first, so a partial list would show.
    const char* const good_account =
        "INSERT INTO accounts (id, display_name, sip_user, sip_domain, created_at) "
        "VALUES ('good', 'Good', '1', 'd', '2000-01-01 00:00:00');";
    const char* const good_call =
        "INSERT INTO call_history (id, direction, remote_number, started_at) VALUES ('good', 'inbound', '1', '9');";
    const struct {
        const char* name;
        std::string fixture;
        std::function<std::string(database::Database&)> list;
        const char* expected;
    } cases[] = {
        {"account without display name",
         std::string(good_account) + "INSERT INTO accounts (id, display_name, sip_user, sip_domain) "
                                     "VALUES ('bad', NULL, '2', 'd');",
         [](auto& db) { return error_of(database::list_accounts(db)); },
         "Invalid column type Null at index: 1, name: display_name"},
        {"port beyond 32 bits",
         std::string(good_account) + "INSERT INTO accounts (id, display_name, sip_user, sip_domain, port) "
                                     "VALUES ('bad', 'Bad', '2', 'd', 4294967296);",
         [](auto& db) { return error_of(database::list_accounts(db)); },
         "Integer 4294967296 out of range at index 7"},
        {"flag beyond 32 bits",
         std::string(good_account) + "INSERT INTO accounts (id, display_name, sip_user, sip_domain, is_default) "
                                     "VALUES ('bad', 'Bad', '2', 'd', -2147483649);",
         [](auto& db) { return error_of(database::list_accounts(db)); },
         "Integer -2147483649 out of range at index 9"},
        {"srtp mode stored as a blob",
         std::string(good_account) + "INSERT INTO accounts (id, display_name, sip_user, sip_domain, srtp_mode) "
                                     "VALUES ('bad', 'Bad', '2', 'd', X'01');",
         [](auto& db) { return error_of(database::list_accounts(db)); },
         "Invalid column type Blob at index: 12, name: COALESCE(srtp_mode, 'disabled')"},
        {"account id stored as a blob",
         std::string(good_account) + "INSERT INTO accounts (id, display_name, sip_user, sip_domain) "
                                     "VALUES (X'01', 'x', '2', 'd');",
         [](auto& db) { return error_of(database::list_account_ids(db)); },
         "Invalid column type Blob at index: 0, name: id"},
        {"duration that is text",
         std::string(good_call) + "INSERT INTO call_history (id, direction, remote_number, started_at, "
                                  "duration_seconds) VALUES ('bad', 'inbound', '2', '1', 'long');",
         [](auto& db) { return error_of(database::list_call_history(std::nullopt, std::nullopt, 100, 0, db)); },
         "Invalid column type Text at index: 9, name: duration_seconds"},
        {"remote name stored as a blob",
         std::string(good_call) + "INSERT INTO call_history (id, direction, remote_number, started_at, "
                                  "remote_name) VALUES ('bad', 'inbound', '2', '1', X'41');",
         [](auto& db) { return error_of(database::list_call_history(std::nullopt, std::nullopt, 100, 0, db)); },
         "Invalid column type Blob at index: 4, name: remote_name"},
        {"busy-lamp position that is real",
         "INSERT INTO accounts (id, display_name, sip_user, sip_domain) VALUES ('a', 'A', '1', 'd');"
         "INSERT INTO blf_entries (id, account_id, extension, position) VALUES ('good', 'a', '201', 0),"
         " ('bad', 'a', '202', 1.5);",
         [](auto& db) { return error_of(database::list_blf_entries(std::nullopt, db)); },
         "Invalid column type Real at index: 4, name: position"},
        {"settings value stored as a blob (list)",
         "INSERT INTO settings (key, value) VALUES ('bad', X'00');",
         [](auto& db) { return error_of(database::settings::list_values(db)); },
         "Invalid column type Blob at index: 1, name: value"},
        {"settings value stored as a blob (get)",
         "INSERT INTO settings (key, value) VALUES ('bad', X'00');",
         [](auto& db) { return error_of(database::settings::get_value("bad", db)); },
         "Invalid column type Blob at index: 0, name: value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        auto opened = database::Database::open_and_upgrade(dir / "orlentic.db");
        ASSERT_TRUE(opened) << opened.message();
        testsupport::RawSqlite(dir / "orlentic.db").exec(c.fixture);
        EXPECT_EQ(c.list(**opened), c.expected);
    }
}

TEST_F(RowRuleTest, AnyNonZeroFlagReadsTrue) {
    open_raw().exec("INSERT INTO accounts (id, display_name, sip_user, sip_domain, is_active, is_default, "
                    "register_on_start) VALUES ('a', 'A', '1', 'd', 2, -1, 0)");
    auto rows = database::list_accounts(db());
    ASSERT_TRUE(rows) << rows.message();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_TRUE((*rows)[0].is_active);
    EXPECT_TRUE((*rows)[0].is_default);
    EXPECT_FALSE((*rows)[0].register_on_start);
}

}  // namespace
