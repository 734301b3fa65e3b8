// Closing the store at a clean exit: the write-ahead log is copied into the
// file, so that the file alone holds the data; a writer that comes later
// gets an error rather than a closed handle.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/settings.h"
#include "support/headless_process.h"
#include "support/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RawSqlite;

// The main file alone, copied where no log lies beside it.
std::optional<std::string> value_in_file_alone(const fs::path& db, const fs::path& copy, const std::string& key) {
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
    RawSqlite raw(copy);
    return raw.value("SELECT value FROM settings WHERE key = '" + key + "'");
}

class StoreClose : public testsupport::StoreTest {};

TEST_F(StoreClose, TheFileAloneHoldsTheDataAndLaterWritesFail) {
    ASSERT_TRUE(database::settings::set_value("ui.theme", "dark", db()));
    ASSERT_TRUE(fs::exists(path().string() + "-wal"));

    ASSERT_TRUE(db().close());
    EXPECT_FALSE(fs::exists(path().string() + "-wal"));
    EXPECT_FALSE(fs::exists(path().string() + "-shm"));
    EXPECT_EQ(value_in_file_alone(path(), dir_ / "after.db", "ui.theme"), "dark");

    const auto late = database::settings::set_value("ui.theme", "light", db());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.message(), "database is closed");
    EXPECT_FALSE(database::settings::get_value("ui.theme", db()));
    EXPECT_TRUE(db().close());  // a second exit event
    EXPECT_EQ(value_in_file_alone(path(), dir_ / "again.db", "ui.theme"), "dark");
}

// Writes handed to the store's writer: in their order, found by whatever
// store operation comes next, and run before the store closes.
TEST_F(StoreClose, WritesHandedOverComeFirstAndCloseRunsTheRest) {
    auto set = [this](const std::string& key, int value) {
        return db().write_later([key, value](const database::Connection& connection) {
            const std::string sql = "INSERT OR REPLACE INTO settings (key, value) VALUES ('" + key + "', '" +
                                    std::to_string(value) + "')";
            ASSERT_EQ(sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        });
    };
    for (int round = 0; round < 20; ++round) {
        for (int i = 1; i <= 20; ++i) ASSERT_TRUE(set("probe", round * 100 + i));
        const auto found = database::settings::get_value("probe", db());
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, std::to_string(round * 100 + 20));
    }
    ASSERT_TRUE(set("last", 1));
    ASSERT_TRUE(db().close());
    EXPECT_EQ(value_in_file_alone(path(), dir_ / "after.db", "last"), "1");
    EXPECT_FALSE(set("late", 1));  // refused: the store is closed
    EXPECT_FALSE(database::settings::get_value("late", db()));
}

TEST(StoreCloseAtExit, TheHeadlessHostLeavesNoLogBehind) {
    testsupport::TempDir home;
    testsupport::HeadlessProcess host(testsupport::HeadlessProcess::Options{home.path(), {}, {}});
    ASSERT_EQ(host.request("set_setting", {{"key", "ui.theme"}, {"value", "dark"}})["ok"], nullptr);
    EXPECT_EQ(host.finish(), 0);
    const fs::path db = home.path() / "com.zentavir.orlentic" / "orlentic.db";
    EXPECT_FALSE(fs::exists(db.string() + "-wal"));
    EXPECT_EQ(value_in_file_alone(db, home.path() / "copy.db", "ui.theme"), "dark");
}

}  // namespace
