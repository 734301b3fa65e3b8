#include "database/upgrade.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/history_search.h"
#include "database/row_rule.h"
#include "database/settings_table.h"
#include "database/statement.h"

namespace database {
namespace {

// SQLite keeps each statement's text in sqlite_master, where later upgrade
// steps search it, so this text is part of the file format.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS accounts (\r\n"
    "  id TEXT PRIMARY KEY,\r\n"
    "  display_name TEXT,\r\n"
    "  sip_user TEXT NOT NULL,\r\n"
    "  sip_domain TEXT NOT NULL,\r\n"
    "  auth_user TEXT,\r\n"
    "  outbound_proxy TEXT,\r\n"
    "  transport TEXT DEFAULT 'UDP',\r\n"
    "  port INTEGER DEFAULT 5060,\r\n"
    "  is_active INTEGER DEFAULT 1,\r\n"
    "  is_default INTEGER DEFAULT 0,\r\n"
    "  register_on_start INTEGER DEFAULT 1,\r\n"
    "  register_interval INTEGER DEFAULT 300,\r\n"
    "  srtp_mode TEXT DEFAULT 'optional',\r\n"
    "  voicemail_number TEXT,\r\n"
    "  voicemail_uri TEXT,\r\n"
    "  pickup_prefix TEXT,\r\n"
    "  created_at TEXT DEFAULT (datetime('now')),\r\n"
    "  updated_at TEXT DEFAULT (datetime('now'))\r\n"
    ");\r\n"
    "\r\n"
    "CREATE TABLE IF NOT EXISTS contacts (\r\n"
    "  id TEXT PRIMARY KEY,\r\n"
    "  name TEXT NOT NULL,\r\n"
    "  extension TEXT,\r\n"
    "  phone TEXT,\r\n"
    "  email TEXT,\r\n"
    "  department TEXT,\r\n"
    "  avatar_url TEXT,\r\n"
    "  avatar_data BLOB,\r\n"
    "  speed_dial TEXT,\r\n"
    "  is_provisioned INTEGER DEFAULT 0,\r\n"
    "  blf_enabled INTEGER DEFAULT 0,\r\n"
    "  source TEXT DEFAULT 'local',\r\n"
    "  created_at TEXT DEFAULT (datetime('now')),\r\n"
    "  updated_at TEXT DEFAULT (datetime('now'))\r\n"
    ");\r\n"
    "\r\n"
    "CREATE TABLE IF NOT EXISTS call_history (\r\n"
    "  id TEXT PRIMARY KEY,\r\n"
    "  account_id TEXT,\r\n"
    "  direction TEXT NOT NULL,\r\n"
    "  remote_number TEXT NOT NULL,\r\n"
    "  remote_name TEXT,\r\n"
    "  contact_id TEXT,\r\n"
    "  started_at TEXT,\r\n"
    "  answered_at TEXT,\r\n"
    "  ended_at TEXT,\r\n"
    "  duration_seconds INTEGER DEFAULT 0,\r\n"
    "  recording_path TEXT,\r\n"
    "  sip_call_id TEXT\r\n"
    ");\r\n"
    "\r\n"
    "CREATE TABLE IF NOT EXISTS blf_entries (\r\n"
    "  id TEXT PRIMARY KEY,\r\n"
    "  account_id TEXT NOT NULL,\r\n"
    "  extension TEXT NOT NULL,\r\n"
    "  label TEXT,\r\n"
    "  position INTEGER DEFAULT 0,\r\n"
    "  is_active INTEGER DEFAULT 1,\r\n"
    "  mode TEXT DEFAULT 'auto',\r\n"
    "  FOREIGN KEY (account_id) REFERENCES accounts(id)\r\n"
    ");\r\n"
    "\r\n"
    "CREATE TABLE IF NOT EXISTS settings (\r\n"
    "  key TEXT PRIMARY KEY,\r\n"
    "  value TEXT NOT NULL,\r\n"
    "  updated_at TEXT DEFAULT (datetime('now'))\r\n"
    ");\r\n"
    "\r\n"
    "CREATE TABLE IF NOT EXISTS softkeys (\r\n"
    "  id INTEGER PRIMARY KEY,\r\n"
    "  position INTEGER NOT NULL,\r\n"
    "  label TEXT,\r\n"
    "  icon TEXT,\r\n"
    "  action_type TEXT,\r\n"
    "  action_value TEXT,\r\n"
    "  is_active INTEGER DEFAULT 1\r\n"
    ");\r\n"
    "\r\n";

// The current call_history columns, without the foreign key that earlier
// versions declared; the rebuild copies into it.
constexpr const char* kCreateCallHistoryNew =
    "CREATE TABLE IF NOT EXISTS call_history_new (\n"
    "              id TEXT PRIMARY KEY,\n"
    "              account_id TEXT,\n"
    "              direction TEXT NOT NULL,\n"
    "              remote_number TEXT NOT NULL,\n"
    "              remote_name TEXT,\n"
    "              contact_id TEXT,\n"
    "              started_at TEXT,\n"
    "              answered_at TEXT,\n"
    "              ended_at TEXT,\n"
    "              duration_seconds INTEGER DEFAULT 0,\n"
    "              recording_path TEXT,\n"
    "              sip_call_id TEXT\n"
    "            );";

// The history screen lists newest first, all calls or one direction.
constexpr const char* kHistoryIndexes =
    "CREATE INDEX IF NOT EXISTS call_history_started_at ON call_history (started_at);\n"
    "CREATE INDEX IF NOT EXISTS call_history_direction_started_at ON call_history (direction, started_at);";

// The contacts screen lists by name, a page at a time.
constexpr const char* kContactsIndex = "CREATE INDEX IF NOT EXISTS contacts_name ON contacts (name COLLATE NOCASE);";

constexpr std::array<std::string_view, 12> kCallHistoryColumns = {
    "id",           "account_id",  "direction", "remote_number",    "remote_name",    "contact_id",
    "started_at",   "answered_at", "ended_at",  "duration_seconds", "recording_path", "sip_call_id",
};

// Column 0 of the first row as text; no row is a failure like any other.
orl::Result<std::string> query_text(sqlite3* connection, std::string_view sql) {
    auto statement = Statement::prepare(connection, sql);
    if (!statement) return statement.error();
    auto has_row = statement->step();
    if (!has_row) return has_row.error();
    if (!*has_row) return orl::make_error("query returned no rows");
    RowReader row(statement->handle());
    std::string text = row.text(0);
    if (row.error()) return *row.error();
    return text;
}

bool table_sql_contains(sqlite3* connection, std::string_view table_query, std::string_view needle) {
    auto sql = query_text(connection, table_query);
    return sql && sql->find(needle) != std::string::npos;
}

// Earlier versions kept one SRTP mode for all accounts and wrote 'optional'
// into accounts that never chose one; those accounts become 'disabled' once,
// and a flag row makes sure a later choice of 'optional' survives.
void normalise_srtp_once(sqlite3* connection) {
    auto flag = Statement::prepare(connection, "SELECT value FROM settings WHERE key = ?1");
    if (!flag) return;
    flag->bind_text(1, keys::kMigrationSrtpNormalized);
    // A flag row whose value cannot be read as text does not count.
    if (auto has_row = flag->step(); has_row && *has_row) {
        RowReader row(flag->handle());
        (void)row.text(0);
        if (!row.error()) return;
    }
    (void)run_statement(connection, "UPDATE accounts SET srtp_mode = 'disabled' WHERE srtp_mode = 'optional'");
    (void)run_statement(connection,
                        "INSERT INTO settings (key, value, updated_at) VALUES (?1, 'done', datetime('now'))\n"
                        "             ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=datetime('now')",
                        [](Statement& insert) { insert.bind_text(1, keys::kMigrationSrtpNormalized); });
}

// Hands every non-empty legacy password to the sink. Succeeds only when
// each of them now has a home outside the table.
orl::Status move_legacy_passwords(sqlite3* connection, const LegacyPasswordSink& sink) {
    auto statement = Statement::prepare(
        connection, "SELECT id, sip_password FROM accounts WHERE sip_password IS NOT NULL AND sip_password <> ''");
    if (!statement) return statement.error();
    auto passwords = collect_rows<std::pair<std::string, std::string>>(*statement, [](RowReader& row) {
        return std::pair{row.text(0), row.text(1)};
    });
    if (!passwords) return passwords.error();
    if (passwords->empty()) return {};
    if (!sink) return orl::make_error("no credential store for the legacy passwords");
    for (const auto& [account_id, password] : *passwords) {
        if (auto moved = sink(account_id, password); !moved) return moved;
    }
    return {};
}

const char* secure_delete_setting(std::int64_t mode) {
    switch (mode) {
        case 0: return "PRAGMA secure_delete=OFF";
        case 2: return "PRAGMA secure_delete=FAST";
        default: return "PRAGMA secure_delete=ON";
    }
}

std::int64_t current_secure_delete(sqlite3* connection) {
    auto statement = Statement::prepare(connection, "PRAGMA secure_delete");
    if (!statement) return 0;
    auto has_row = statement->step();
    if (!has_row || !*has_row) return 0;
    return sqlite3_column_int64(statement->handle(), 0);
}

// Drops the column only once no password would be lost with it. Earlier
// versions rewrote account rows many times without secure_delete, so stale
// copies of passwords can lie in the free space of any page: VACUUM rebuilds
// every page, and the checkpoint copies the clean pages over the old ones
// and empties the write-ahead log, which held clear copies too.
void drop_legacy_password_column(sqlite3* connection, const LegacyPasswordSink& sink) {
    if (!table_sql_contains(connection, "SELECT sql FROM sqlite_master WHERE type='table' AND name='accounts'",
                            "sip_password"))
        return;
    if (!move_legacy_passwords(connection, sink)) return;

    const std::int64_t previous_mode = current_secure_delete(connection);
    (void)exec_batch(connection, "PRAGMA secure_delete=ON");
    if (exec_batch(connection, "ALTER TABLE accounts DROP COLUMN sip_password;")) {
        // VACUUM may renumber call_history's rows, which the search index
        // finds them by; it is built again afterwards.
        drop_history_search(connection);
        (void)exec_batch(connection, "VACUUM");
        (void)exec_batch(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    (void)exec_batch(connection, secure_delete_setting(previous_mode));
}

// The twelve current columns that the old table has, in their current order.
orl::Result<std::vector<std::string_view>> shared_call_history_columns(sqlite3* connection) {
    auto statement = Statement::prepare(connection, "PRAGMA table_info(call_history)");
    if (!statement) return statement.error();
    auto names = collect_rows<std::string>(*statement, [](RowReader& row) { return row.text(1); });
    if (!names) return names.error();
    std::vector<std::string_view> shared;
    for (std::string_view column : kCallHistoryColumns) {
        for (const std::string& name : *names) {
            if (sqlite3_stricmp(name.c_str(), std::string(column).c_str()) == 0) {
                shared.push_back(column);
                break;
            }
        }
    }
    if (shared.empty()) return orl::make_error("call_history has none of the current columns");
    return shared;
}

std::string join(const std::vector<std::string_view>& names) {
    std::string list;
    for (std::string_view name : names) {
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

orl::Status copy_call_history_without_foreign_key(sqlite3* connection) {
    // A run of an earlier version that stopped half-way may have left its
    // copy behind; starting from it would mix stale rows into the new table.
    if (auto status = exec_batch(connection, "DROP TABLE IF EXISTS call_history_new;"); !status) return status;
    if (auto status = exec_batch(connection, kCreateCallHistoryNew); !status) return status;
    auto columns = shared_call_history_columns(connection);
    if (!columns) return columns.error();
    // By name, because old files do not all keep the columns in one physical
    // order, and a plain INSERT so that a row that cannot be copied fails the
    // whole rebuild instead of vanishing.
    const std::string list = join(*columns);
    const std::string copy = "INSERT INTO call_history_new (" + list + ") SELECT " + list + " FROM call_history;";
    if (auto status = exec_batch(connection, copy.c_str()); !status) return status;
    // The search index would outlive the table it reads from; it is built
    // again for the new one.
    drop_history_search(connection);
    if (auto status = exec_batch(connection, "DROP TABLE call_history;"); !status) return status;
    return exec_batch(connection, "ALTER TABLE call_history_new RENAME TO call_history;");
}

// One transaction, so that an interrupted or failed rebuild leaves the old
// table with all its rows.
void rebuild_call_history_without_foreign_key(sqlite3* connection) {
    if (!table_sql_contains(connection, "SELECT sql FROM sqlite_master WHERE type='table' AND name='call_history'",
                            "FOREIGN KEY"))
        return;
    if (!exec_batch(connection, "BEGIN IMMEDIATE")) return;
    if (!copy_call_history_without_foreign_key(connection) || !exec_batch(connection, "COMMIT"))
        (void)exec_batch(connection, "ROLLBACK");
}

}  // namespace

orl::Status upgrade_schema(sqlite3* connection, const InitOptions& options) {
    if (auto status = exec_batch(connection, kSchema); !status) return status;

    // On a current file each of these finds nothing to do; their errors only
    // mean that, and are not reported.
    (void)exec_batch(connection, "ALTER TABLE contacts ADD COLUMN blf_enabled INTEGER DEFAULT 0;");
    (void)exec_batch(connection, "ALTER TABLE accounts ADD COLUMN srtp_mode TEXT DEFAULT 'disabled';");
    normalise_srtp_once(connection);
    (void)exec_batch(connection, "ALTER TABLE accounts ADD COLUMN voicemail_number TEXT;");
    (void)exec_batch(connection, "ALTER TABLE accounts ADD COLUMN voicemail_uri TEXT;");
    (void)exec_batch(connection, "ALTER TABLE accounts ADD COLUMN pickup_prefix TEXT;");
    (void)exec_batch(connection, "ALTER TABLE blf_entries ADD COLUMN mode TEXT DEFAULT 'auto';");
    (void)exec_batch(connection, "DROP TABLE IF EXISTS telemetry_queue;");
    drop_legacy_password_column(connection, options.move_legacy_password);
    rebuild_call_history_without_foreign_key(connection);
    // After the rebuild, which would drop them with the old table. Without
    // them every history page sorts the whole table; a failure here only
    // costs that speed.
    (void)exec_batch(connection, kHistoryIndexes);
    (void)exec_batch(connection, kContactsIndex);
    ensure_history_search(connection);
    return {};
}

}  // namespace database
