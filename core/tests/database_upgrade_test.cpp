// Opening and upgrading database files: a new file, a current one, and files
// left by earlier versions.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/accounts.h"
#include "database/call_history.h"
#include "database/database.h"
#include "database/settings.h"
#include "support/raw_sqlite.h"
#include "support/temp_dir.h"

namespace {

using database::Database;
using testsupport::RawSqlite;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::HasSubstr;

using Rows = std::vector<std::vector<std::optional<std::string>>>;

std::unique_ptr<Database> open_ok(const std::filesystem::path& path, const database::InitOptions& options = {}) {
    auto opened = Database::open_and_upgrade(path, options);
    EXPECT_TRUE(opened) << opened.message();
    return opened ? std::move(*opened) : nullptr;
}

// The stored text of each table is what later upgrade steps search, so the
// exact bytes are pinned here.
const char* const kExpectedTableSql[][2] = {
    {"accounts",
     "CREATE TABLE accounts (\r\n  id TEXT PRIMARY KEY,\r\n  display_name TEXT,\r\n  sip_user TEXT NOT NULL,\r\n"
     "  sip_domain TEXT NOT NULL,\r\n  auth_user TEXT,\r\n  outbound_proxy TEXT,\r\n  transport TEXT DEFAULT 'UDP',\r\n"
     "  port INTEGER DEFAULT 5060,\r\n  is_active INTEGER DEFAULT 1,\r\n  is_default INTEGER DEFAULT 0,\r\n"
     "  register_on_start INTEGER DEFAULT 1,\r\n  register_interval INTEGER DEFAULT 300,\r\n"
     "  srtp_mode TEXT DEFAULT 'optional',\r\n  voicemail_number TEXT,\r\n  voicemail_uri TEXT,\r\n  pickup_prefix TEXT,\r\n"
     "  created_at TEXT DEFAULT (datetime('now')),\r\n  updated_at TEXT DEFAULT (datetime('now'))\r\n)"},
    {"blf_entries",
     "CREATE TABLE blf_entries (\r\n  id TEXT PRIMARY KEY,\r\n  account_id TEXT NOT NULL,\r\n"
     "  extension TEXT NOT NULL,\r\n  label TEXT,\r\n  position INTEGER DEFAULT 0,\r\n  is_active INTEGER DEFAULT 1,\r\n"
     "  mode TEXT DEFAULT 'auto',\r\n"
     "  FOREIGN KEY (account_id) REFERENCES accounts(id)\r\n)"},
    {"call_history",
     "CREATE TABLE call_history (\r\n  id TEXT PRIMARY KEY,\r\n  account_id TEXT,\r\n  direction TEXT NOT NULL,\r\n"
     "  remote_number TEXT NOT NULL,\r\n  remote_name TEXT,\r\n  contact_id TEXT,\r\n  started_at TEXT,\r\n"
     "  answered_at TEXT,\r\n  ended_at TEXT,\r\n  duration_seconds INTEGER DEFAULT 0,\r\n  recording_path TEXT,\r\n"
     "  sip_call_id TEXT\r\n)"},
    {"contacts",
     "CREATE TABLE contacts (\r\n  id TEXT PRIMARY KEY,\r\n  name TEXT NOT NULL,\r\n  extension TEXT,\r\n"
     "  phone TEXT,\r\n  email TEXT,\r\n  department TEXT,\r\n  avatar_url TEXT,\r\n  avatar_data BLOB,\r\n"
     "  speed_dial TEXT,\r\n  is_provisioned INTEGER DEFAULT 0,\r\n  blf_enabled INTEGER DEFAULT 0,\r\n"
     "  source TEXT DEFAULT 'local',\r\n  created_at TEXT DEFAULT (datetime('now')),\r\n"
     "  updated_at TEXT DEFAULT (datetime('now'))\r\n)"},
    {"settings",
     "CREATE TABLE settings (\r\n  key TEXT PRIMARY KEY,\r\n  value TEXT NOT NULL,\r\n"
     "  updated_at TEXT DEFAULT (datetime('now'))\r\n)"},
    {"softkeys",
     "CREATE TABLE softkeys (\r\n  id INTEGER PRIMARY KEY,\r\n  position INTEGER NOT NULL,\r\n  label TEXT,\r\n"
     "  icon TEXT,\r\n  action_type TEXT,\r\n  action_value TEXT,\r\n  is_active INTEGER DEFAULT 1\r\n)"},
};

const std::vector<std::string> kCallHistoryColumns = {
    "id",         "account_id",  "direction", "remote_number",    "remote_name",    "contact_id",
    "started_at", "answered_at", "ended_at",  "duration_seconds", "recording_path", "sip_call_id"};

class UpgradeTest : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir_ / "orlentic.db"; }
    testsupport::TempDir dir_;
};

// The history's search index: its table, the tables it keeps its trigrams
// in, and the triggers that keep it in step with call_history.
const std::vector<std::string> kHistorySearchParts = {
    "call_history_search",        "call_history_search_config", "call_history_search_data",
    "call_history_search_delete", "call_history_search_idx",    "call_history_search_insert",
    "call_history_search_update"};

std::vector<std::string> history_search_parts(RawSqlite& raw) {
    return raw.column("SELECT name FROM sqlite_master WHERE name LIKE 'call\\_history\\_search%' ESCAPE '\\' "
                      "ORDER BY name");
}

TEST_F(UpgradeTest, NewFileGetsTheSixTablesInWalModeAndOnlyTheMigrationFlag) {
    auto db = open_ok(path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(std::filesystem::exists(path()));

    RawSqlite raw(path());
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
    Rows expected;
    for (const auto& [name, sql] : kExpectedTableSql) expected.push_back({name, sql});
    EXPECT_EQ(raw.rows("SELECT name, sql FROM sqlite_master WHERE type='table' "
                       "AND name NOT LIKE 'call\\_history\\_search%' ESCAPE '\\' ORDER BY name"),
              expected);
    EXPECT_EQ(history_search_parts(raw), kHistorySearchParts);
    EXPECT_EQ(raw.rows("SELECT key, value FROM settings"),
              (Rows{{"migration.srtp_normalize_to_disabled_v1", "done"}}));
}

// The history screen's pages, all calls or one direction, walk an index
// newest first instead of sorting the table.
TEST_F(UpgradeTest, HistoryPagesReadAnIndexNewestFirst) {
    auto db = open_ok(path());
    ASSERT_TRUE(db);
    RawSqlite raw(path());
    EXPECT_THAT(raw.column("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='call_history' "
                           "AND sql IS NOT NULL ORDER BY name"),
                ElementsAre("call_history_direction_started_at", "call_history_started_at"));
    const std::string page = "SELECT id FROM call_history WHERE 1=1 {} ORDER BY started_at DESC LIMIT 100 OFFSET 50";
    for (const char* filter : {"", "AND direction = 'missed'", "AND (remote_number LIKE '%1%' OR remote_name LIKE '%1%')"}) {
        std::string sql = page;
        sql.replace(sql.find("{}"), 2, filter);
        std::string joined;
        for (const auto& step : raw.rows("EXPLAIN QUERY PLAN " + sql)) joined += step.at(3).value_or("") + "\n";
        EXPECT_THAT(joined, HasSubstr("call_history_")) << filter;
        EXPECT_THAT(joined, Not(HasSubstr("TEMP B-TREE"))) << filter;
    }
}

// A page of the contacts screen reads the first rows of a name index
// instead of sorting every contact.
TEST_F(UpgradeTest, ContactPagesReadANameIndex) {
    auto db = open_ok(path());
    ASSERT_TRUE(db);
    RawSqlite raw(path());
    for (const char* filter : {"", "AND (name LIKE '%a%' OR extension LIKE '%a%' OR phone LIKE '%a%')"}) {
        std::string joined;
        for (const auto& step : raw.rows(std::string("EXPLAIN QUERY PLAN SELECT id FROM contacts WHERE 1=1 ") + filter +
                                         " ORDER BY name COLLATE NOCASE ASC LIMIT 200 OFFSET 0"))
            joined += step.at(3).value_or("") + "\n";
        EXPECT_THAT(joined, HasSubstr("contacts_name")) << filter;
        EXPECT_THAT(joined, Not(HasSubstr("TEMP B-TREE"))) << filter;
    }
}

// With the write-ahead log, NORMAL keeps every commit through a crash of
// the program and spares the sync per commit.
TEST_F(UpgradeTest, TheConnectionSyncsAtCheckpointsOnly) {
    auto db = open_ok(path());
    ASSERT_TRUE(db);
    const int synchronous = db->locked([](sqlite3* connection) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(connection, "PRAGMA synchronous", -1, &stmt, nullptr);
        const int value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return value;
    });
    EXPECT_EQ(synchronous, 1) << "NORMAL";
}

TEST_F(UpgradeTest, SecondOpenOfACurrentFileChangesNothing) {
    open_ok(path()).reset();
    Rows schema_before, settings_before;
    {
        RawSqlite raw(path());
        raw.exec("UPDATE settings SET updated_at = '2000-01-01 00:00:00'");
        schema_before = raw.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
        settings_before = raw.rows("SELECT key, value, updated_at FROM settings");
    }

    auto db = open_ok(path());
    RawSqlite raw(path());
    EXPECT_EQ(raw.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema_before);
    EXPECT_EQ(raw.rows("SELECT key, value, updated_at FROM settings"), settings_before);
}

TEST_F(UpgradeTest, FilesThatCannotServeFailWithSqlitesMessage) {
    {
        std::ofstream garbage(dir_ / "garbage.db", std::ios::binary);
        garbage << std::string(4096, 'x');
    }
    const struct {
        std::filesystem::path path;
        const char* message;
    } cases[] = {
        {dir_ / "garbage.db", "file is not a database"},
        {dir_ / "missing-folder" / "orlentic.db", "unable to open database file"},
    };
    for (const auto& c : cases) {
        auto opened = Database::open_and_upgrade(c.path);
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.message(), c.message) << c.path;
    }
}

// A file as an earlier version left it: passwords in the accounts table, no
// srtp_mode, no blf_enabled, a call_history with a foreign key and its last
// two columns in the other order, the telemetry queue, and the copy table of
// an interrupted call_history rebuild.
void write_legacy_file(const std::filesystem::path& path) {
    RawSqlite raw(path);
    raw.exec(R"(
        CREATE TABLE accounts (
          id TEXT PRIMARY KEY, display_name TEXT, sip_user TEXT NOT NULL, sip_domain TEXT NOT NULL,
          sip_password TEXT, auth_user TEXT, outbound_proxy TEXT, transport TEXT DEFAULT 'UDP',
          port INTEGER DEFAULT 5060, is_active INTEGER DEFAULT 1, is_default INTEGER DEFAULT 0,
          register_on_start INTEGER DEFAULT 1, register_interval INTEGER DEFAULT 300,
          created_at TEXT DEFAULT (datetime('now')), updated_at TEXT DEFAULT (datetime('now')));
        CREATE TABLE contacts (
          id TEXT PRIMARY KEY, name TEXT NOT NULL, extension TEXT, phone TEXT, email TEXT, department TEXT,
          avatar_url TEXT, avatar_data BLOB, speed_dial TEXT, is_provisioned INTEGER DEFAULT 0,
          source TEXT DEFAULT 'local', created_at TEXT DEFAULT (datetime('now')),
          updated_at TEXT DEFAULT (datetime('now')));
        CREATE TABLE call_history (
          id TEXT PRIMARY KEY, account_id TEXT, direction TEXT NOT NULL, remote_number TEXT NOT NULL,
          remote_name TEXT, contact_id TEXT, started_at TEXT, answered_at TEXT, ended_at TEXT,
          duration_seconds INTEGER DEFAULT 0, sip_call_id TEXT, recording_path TEXT,
          FOREIGN KEY (account_id) REFERENCES accounts(id));
        CREATE TABLE call_history_new (id TEXT PRIMARY KEY, account_id TEXT, direction TEXT NOT NULL,
          remote_number TEXT NOT NULL, remote_name TEXT, contact_id TEXT, started_at TEXT, answered_at TEXT,
          ended_at TEXT, duration_seconds INTEGER DEFAULT 0, recording_path TEXT, sip_call_id TEXT);
        CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT DEFAULT (datetime('now')));
        CREATE TABLE telemetry_queue (id INTEGER PRIMARY KEY, payload TEXT);

        INSERT INTO accounts (id, display_name, sip_user, sip_domain, sip_password, auth_user, transport, port,
                              created_at)
          VALUES ('acc-1', 'Desk', '1001', 'pbx.example.com', 'secret-one', 'auth1001', 'TLS', 5061,
                  '2024-01-01 10:00:00'),
                 ('acc-2', 'Home', '2002', 'pbx.example.org', NULL, NULL, 'UDP', 5060, '2024-01-02 10:00:00');
        INSERT INTO contacts (id, name, extension) VALUES ('c-1', 'Ana', '201'), ('c-2', 'Bruno', '202');
        INSERT INTO call_history VALUES
          ('call-1', 'acc-1', 'outbound', '201', 'Ana', 'c-1', '1700000001', '1700000005', '1700000065', 60,
           'sip-id-1@pbx', '/rec/call-1.wav'),
          ('call-2', 'acc-1', 'missed', '202', NULL, NULL, '1700000100', NULL, '1700000110', 0, 'sip-id-2@pbx',
           NULL),
          ('call-3', 'acc-gone', 'inbound', '203', 'Carla', NULL, '1700000200', '1700000201', '1700000300', 99,
           'sip-id-3@pbx', '/rec/call-3.wav');
        INSERT INTO call_history_new (id, direction, remote_number, recording_path, sip_call_id)
          VALUES ('call-1', 'inbound', 'stale', 'stale.wav', 'stale-id'), ('call-stale', 'inbound', '9', NULL, NULL);
        INSERT INTO telemetry_queue (payload) VALUES ('{"event":"x"}');
        INSERT INTO settings (key, value) VALUES ('net.srtp', 'mandatory');
    )");
}

database::CallHistoryEntry history_entry(std::string id, std::optional<std::string> account, std::string direction,
                                         std::string number, std::optional<std::string> name,
                                         std::optional<std::string> contact, std::string started,
                                         std::optional<std::string> answered, std::string ended,
                                         std::int64_t duration, std::string sip_call_id,
                                         std::optional<std::string> recording) {
    return {std::move(id), std::move(account), std::move(direction), std::move(number), std::move(name),
            std::move(contact), std::move(started), std::move(answered), std::move(ended), duration,
            std::move(sip_call_id), std::move(recording)};
}

TEST_F(UpgradeTest, LegacyFileIsBroughtToTheCurrentLayoutWithoutLosingRows) {
    write_legacy_file(path());
    std::vector<std::pair<std::string, std::string>> moved;
    database::InitOptions options;
    options.move_legacy_password = [&](const std::string& id, const std::string& password) {
        moved.emplace_back(id, password);
        return orl::Status();
    };
    auto db = open_ok(path(), options);
    ASSERT_TRUE(db);
    RawSqlite raw(path());

    EXPECT_THAT(raw.table_names(),
                ElementsAre("accounts", "blf_entries", "call_history", "call_history_search",
                            "call_history_search_config", "call_history_search_data", "call_history_search_idx",
                            "contacts", "settings", "softkeys"));

    // Accounts: the password went to the credential store and its column is
    // gone; the new srtp_mode column reads 'disabled' (the old global net.srtp
    // is not carried into accounts).
    EXPECT_THAT(moved, ElementsAre(std::pair<std::string, std::string>("acc-1", "secret-one")));
    EXPECT_THAT(raw.table_columns("accounts"), Not(::testing::Contains("sip_password")));
    auto accounts = database::list_accounts(*db);
    ASSERT_TRUE(accounts) << accounts.message();
    ASSERT_EQ(accounts->size(), 2u);
    EXPECT_EQ((*accounts)[0], (database::AccountRow{"acc-1", "Desk", "1001", "pbx.example.com", "auth1001",
                                                    std::nullopt, "TLS", 5061, true, false, true, 300, "disabled"}));
    EXPECT_EQ((*accounts)[1].id, "acc-2");
    EXPECT_EQ((*accounts)[1].srtp_mode, "disabled");
    // The voicemail number and address are new too: none for the accounts of an old file.
    EXPECT_THAT(raw.table_columns("accounts"), ::testing::IsSupersetOf({"voicemail_number", "voicemail_uri", "pickup_prefix"}));
    EXPECT_EQ((*accounts)[1].voicemail_number, std::nullopt);
    EXPECT_EQ((*accounts)[1].voicemail_uri, std::nullopt);
    EXPECT_EQ((*accounts)[1].pickup_prefix, std::nullopt);

    EXPECT_EQ(raw.rows("SELECT id, blf_enabled FROM contacts ORDER BY id"), (Rows{{"c-1", "0"}, {"c-2", "0"}}));

    // call_history: rebuilt without the foreign key, columns in the current
    // order, every old row with each value in its own column, and nothing of
    // the stale copy.
    EXPECT_THAT(*raw.value("SELECT sql FROM sqlite_master WHERE name='call_history'"), Not(HasSubstr("FOREIGN KEY")));
    EXPECT_THAT(raw.rows("PRAGMA foreign_key_list(call_history)"), IsEmpty());
    EXPECT_EQ(raw.table_columns("call_history"), kCallHistoryColumns);
    EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='call_history' "
                        "AND name LIKE 'call_history_%started_at'"),
              "2")
        << "the rebuilt table has its indexes";
    auto history = database::list_call_history(std::nullopt, std::nullopt, -1, 0, *db);
    ASSERT_TRUE(history) << history.message();
    EXPECT_THAT(*history,
                ElementsAre(history_entry("call-3", "acc-gone", "inbound", "203", "Carla", std::nullopt,
                                          "1700000200", "1700000201", "1700000300", 99, "sip-id-3@pbx",
                                          "/rec/call-3.wav"),
                            history_entry("call-2", "acc-1", "missed", "202", std::nullopt, std::nullopt,
                                          "1700000100", std::nullopt, "1700000110", 0, "sip-id-2@pbx",
                                          std::nullopt),
                            history_entry("call-1", "acc-1", "outbound", "201", "Ana", "c-1", "1700000001",
                                          "1700000005", "1700000065", 60, "sip-id-1@pbx", "/rec/call-1.wav")));

    // The search index was built for the rebuilt table, after the VACUUM
    // that renumbered its rows.
    auto carla = database::list_call_history(std::nullopt, "carl", -1, 0, *db);
    ASSERT_TRUE(carla) << carla.message();
    ASSERT_EQ(carla->size(), 1u);
    EXPECT_EQ(carla->front().id, "call-3");
    EXPECT_EQ(raw.value("SELECT count(*) FROM call_history_search WHERE call_history_search MATCH '\"arl\"'"), "1");

    EXPECT_EQ(raw.rows("SELECT key, value FROM settings ORDER BY key"),
              (Rows{{"migration.srtp_normalize_to_disabled_v1", "done"}, {"net.srtp", "mandatory"}}));
}

// A file of a version without the search index, or one where a part of it
// went missing, gets the whole index built from the rows it holds.
TEST_F(UpgradeTest, HistorySearchIndexIsBuiltForTheRowsAFileHolds) {
    for (const char* removal : {"DROP TRIGGER call_history_search_insert; DROP TRIGGER call_history_search_delete; "
                                "DROP TRIGGER call_history_search_update; DROP TABLE call_history_search;",
                                "DROP TRIGGER call_history_search_update;"}) {
        SCOPED_TRACE(removal);
        testsupport::TempDir dir;
        const auto file = dir / "orlentic.db";
        open_ok(file).reset();
        {
            RawSqlite raw(file);
            raw.exec(removal);
            raw.exec("INSERT INTO call_history (id, direction, remote_number, remote_name, started_at) VALUES "
                     "('call-1', 'inbound', '5511987654321', 'Ana', '1700000001'), "
                     "('call-2', 'missed', '201', 'Bruno', '1700000002')");
        }
        auto db = open_ok(file);
        ASSERT_TRUE(db);
        RawSqlite raw(file);
        EXPECT_EQ(history_search_parts(raw), kHistorySearchParts);
        EXPECT_EQ(raw.column("SELECT rowid FROM call_history_search WHERE call_history_search MATCH '\"876\"'"),
                  raw.column("SELECT rowid FROM call_history WHERE id = 'call-1'"));
        ASSERT_TRUE(database::delete_call_history_entry("call-1", *db));
        EXPECT_EQ(raw.value("SELECT count(*) FROM call_history_search WHERE call_history_search MATCH '\"876\"'"),
                  "0");
    }
}

TEST_F(UpgradeTest, CallHistoryRebuildCopiesTheColumnsAnOldTableHas) {
    {
        RawSqlite raw(path());
        raw.exec(R"(
            CREATE TABLE call_history (id TEXT PRIMARY KEY, account_id TEXT, direction TEXT NOT NULL,
              remote_number TEXT NOT NULL, started_at TEXT, duration_seconds INTEGER,
              FOREIGN KEY (account_id) REFERENCES accounts(id));
            INSERT INTO call_history VALUES ('call-1', 'acc-1', 'inbound', '201', '1700000001', 12);
        )");
    }
    auto db = open_ok(path());
    RawSqlite raw(path());
    EXPECT_EQ(raw.table_columns("call_history"), kCallHistoryColumns);
    EXPECT_EQ(raw.rows("SELECT id, account_id, direction, remote_number, started_at, duration_seconds, "
                       "sip_call_id, recording_path FROM call_history"),
              (Rows{{"call-1", "acc-1", "inbound", "201", "1700000001", "12", std::nullopt, std::nullopt}}));
}

TEST_F(UpgradeTest, CallHistoryRebuildThatCannotCopyEveryRowLeavesTheOldTable) {
    // An old table without NOT NULL on direction holds a row the current
    // table refuses: the whole rebuild is undone, and the leftover copy with it.
    const std::string old_sql =
        "CREATE TABLE call_history (id TEXT PRIMARY KEY, account_id TEXT, direction TEXT, "
        "remote_number TEXT NOT NULL, FOREIGN KEY (account_id) REFERENCES accounts(id))";
    {
        RawSqlite raw(path());
        raw.exec(old_sql + ";"
                 "INSERT INTO call_history VALUES ('call-1', 'acc-1', 'inbound', '201'), "
                 "('call-2', 'acc-1', NULL, '202');"
                 "CREATE TABLE call_history_new (id TEXT);");
    }
    auto db = open_ok(path());
    ASSERT_TRUE(db);
    RawSqlite raw(path());
    EXPECT_EQ(raw.value("SELECT sql FROM sqlite_master WHERE name='call_history'"), old_sql);
    EXPECT_EQ(raw.column("SELECT id FROM call_history ORDER BY id"), (std::vector<std::string>{"call-1", "call-2"}));
    EXPECT_EQ(raw.value("SELECT sql FROM sqlite_master WHERE name='call_history_new'"),
              "CREATE TABLE call_history_new (id TEXT)");
}

TEST_F(UpgradeTest, SrtpNormalisationRunsOnceAndOnlyWithoutAFlagRow) {
    const struct {
        const char* name;
        const char* flag_insert;  // empty: no flag row
        const char* expect_first;
    } cases[] = {
        {"no flag row", "", "disabled"},
        {"flag row with empty text", "INSERT INTO settings (key, value) VALUES "
                                     "('migration.srtp_normalize_to_disabled_v1', '');",
         "optional"},
        {"flag row that is not text", "INSERT INTO settings (key, value) VALUES "
                                      "('migration.srtp_normalize_to_disabled_v1', X'00');",
         "disabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const auto file = dir / "orlentic.db";
        {
            RawSqlite raw(file);
            raw.exec(std::string(kExpectedTableSql[0][1]) + ";" + kExpectedTableSql[4][1] + ";" + c.flag_insert +
                     "INSERT INTO accounts (id, display_name, sip_user, sip_domain, srtp_mode) VALUES "
                     "('opt', '', '1', 'd', 'optional'), ('mand', '', '2', 'd', 'mandatory');");
        }
        {
            auto db = open_ok(file);
            ASSERT_TRUE(db);
            RawSqlite raw(file);
            EXPECT_EQ(raw.rows("SELECT id, srtp_mode FROM accounts ORDER BY id"),
                      (Rows{{"mand", "mandatory"}, {"opt", c.expect_first}}));
            raw.exec("UPDATE accounts SET srtp_mode = 'optional' WHERE id = 'opt'");
        }
        // A mode chosen after the normalisation survives every later start.
        auto db = open_ok(file);
        RawSqlite raw(file);
        EXPECT_EQ(raw.value("SELECT srtp_mode FROM accounts WHERE id = 'opt'"), "optional");
    }
}

// ---- legacy passwords -------------------------------------------------------

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int default_secure_delete() {
    RawSqlite fresh(":memory:");
    return std::stoi(fresh.value("PRAGMA secure_delete").value_or("-1"));
}

// Accounts of an earlier version whose passwords were changed and deleted a
// few times, as a user would, so that stale copies lie in the file.
void write_accounts_with_passwords(const std::filesystem::path& path, bool with_passwords) {
    RawSqlite raw(path);
    // Builds of SQLite differ in this default; earlier versions ran without it.
    raw.exec(R"(
        PRAGMA secure_delete=OFF;
        CREATE TABLE accounts (id TEXT PRIMARY KEY, display_name TEXT, sip_user TEXT NOT NULL,
          sip_domain TEXT NOT NULL, sip_password TEXT, transport TEXT DEFAULT 'UDP', port INTEGER DEFAULT 5060,
          created_at TEXT DEFAULT (datetime('now')), updated_at TEXT DEFAULT (datetime('now')));
        INSERT INTO accounts (id, display_name, sip_user, sip_domain, sip_password, created_at) VALUES
          ('acc-1', 'One', '1001', 'pbx', 'old-secret-1', '2024-01-01 00:00:00'),
          ('acc-2', 'Two', '1002', 'pbx', '', '2024-01-02 00:00:00'),
          ('acc-3', 'Three', '1003', 'pbx', NULL, '2024-01-03 00:00:00'),
          ('acc-4', 'Four', '1004', 'pbx', 'old-secret-4', '2024-01-04 00:00:00'),
          ('acc-5', 'Five', '1005', 'pbx', 'deleted-secret-5', '2024-01-05 00:00:00');
        UPDATE accounts SET sip_password = 'current-secret-1' WHERE id = 'acc-1';
        UPDATE accounts SET sip_password = 'current-secret-4' WHERE id = 'acc-4';
        DELETE FROM accounts WHERE id = 'acc-5';
    )");
    if (!with_passwords) raw.exec("UPDATE accounts SET sip_password = NULL");
}

TEST_F(UpgradeTest, LegacyPasswordsLeaveTheFileOnlyOnceTheCredentialStoreHasThem) {
    enum class Sink { None, Recording, FailingOnSecond };
    const struct {
        const char* name;
        bool with_passwords;
        Sink sink;
        bool column_dropped;
        std::vector<std::string> sink_calls;
    } cases[] = {
        {"sink takes them all", true, Sink::Recording, true, {"acc-1=current-secret-1", "acc-4=current-secret-4"}},
        {"sink fails", true, Sink::FailingOnSecond, false, {"acc-1=current-secret-1", "acc-4=current-secret-4"}},
        {"no sink", true, Sink::None, false, {}},
        {"no sink and nothing to move", false, Sink::None, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const auto file = dir / "orlentic.db";
        write_accounts_with_passwords(file, c.with_passwords);

        std::vector<std::string> calls;
        database::InitOptions options;
        if (c.sink != Sink::None) {
            options.move_legacy_password = [&, sink = c.sink](const std::string& id, const std::string& password) {
                calls.push_back(id + "=" + password);
                if (sink == Sink::FailingOnSecond && calls.size() == 2)
                    return orl::Status(orl::make_error("credential store locked"));
                return orl::Status();
            };
        }
        // The connection stays open, as the program's does for its whole
        // life, so the file is inspected as it lies on disk while in use.
        auto db = open_ok(file, options);
        ASSERT_TRUE(db);
        EXPECT_EQ(calls, c.sink_calls);

        RawSqlite raw(file);
        const auto columns = raw.table_columns("accounts");
        const bool has_column = std::find(columns.begin(), columns.end(), "sip_password") != columns.end();
        EXPECT_EQ(has_column, !c.column_dropped);
        EXPECT_EQ(raw.column("SELECT id FROM accounts ORDER BY id"),
                  (std::vector<std::string>{"acc-1", "acc-2", "acc-3", "acc-4"}));
        EXPECT_EQ(raw.value("SELECT display_name FROM accounts WHERE id = 'acc-4'"), "Four");
        db->locked([](sqlite3* connection) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(connection, "PRAGMA secure_delete", -1, &stmt, nullptr);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_int(stmt, 0), default_secure_delete()) << "secure_delete is back as it was";
            sqlite3_finalize(stmt);
        });

        if (c.column_dropped) {
            const std::string on_disk = file_bytes(file) + file_bytes(file.string() + "-wal");
            EXPECT_THAT(on_disk, Not(HasSubstr("secret"))) << "no clear password, current or stale, stays in the file";
        } else if (c.with_passwords) {
            EXPECT_EQ(raw.value("SELECT sip_password FROM accounts WHERE id = 'acc-4'"), "current-secret-4");
        }
    }
}

}  // namespace
