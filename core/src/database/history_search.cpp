#include "database/history_search.h"

#include "database/statement.h"
#include "database/trigram_narrowing.h"

namespace database {
namespace {

// The table reads its text from call_history by rowid (external content), so
// the index holds only the trigrams, and only which rows hold each (no
// positions, no column sizes): a search asks for its rarest trigrams and
// lets the LIKE test do the rest.
constexpr const char* kCreateHistorySearch =
    "CREATE VIRTUAL TABLE call_history_search USING fts5(remote_number, remote_name, "
    "content='call_history', content_rowid='rowid', tokenize='trigram', detail='none', columnsize=0);\n"
    "CREATE TRIGGER call_history_search_insert AFTER INSERT ON call_history BEGIN\n"
    "  INSERT INTO call_history_search (rowid, remote_number, remote_name)\n"
    "    VALUES (new.rowid, new.remote_number, new.remote_name);\n"
    "END;\n"
    "CREATE TRIGGER call_history_search_delete AFTER DELETE ON call_history BEGIN\n"
    "  INSERT INTO call_history_search (call_history_search, rowid, remote_number, remote_name)\n"
    "    VALUES ('delete', old.rowid, old.remote_number, old.remote_name);\n"
    "END;\n"
    "CREATE TRIGGER call_history_search_update AFTER UPDATE OF rowid, remote_number, remote_name\n"
    "  ON call_history BEGIN\n"
    "  INSERT INTO call_history_search (call_history_search, rowid, remote_number, remote_name)\n"
    "    VALUES ('delete', old.rowid, old.remote_number, old.remote_name);\n"
    "  INSERT INTO call_history_search (rowid, remote_number, remote_name)\n"
    "    VALUES (new.rowid, new.remote_number, new.remote_name);\n"
    "END;\n"
    "INSERT INTO call_history_search (call_history_search) VALUES ('rebuild');";

constexpr const char* kDropHistorySearch =
    "DROP TRIGGER IF EXISTS call_history_search_insert;\n"
    "DROP TRIGGER IF EXISTS call_history_search_delete;\n"
    "DROP TRIGGER IF EXISTS call_history_search_update;\n"
    "DROP TABLE IF EXISTS call_history_search;";

constexpr std::int64_t kHistorySearchParts = 4;

bool history_search_complete(sqlite3* connection) {
    auto statement = Statement::prepare(
        connection,
        "SELECT count(*) FROM sqlite_master WHERE name IN ('call_history_search', 'call_history_search_insert', "
        "'call_history_search_delete', 'call_history_search_update')");
    if (!statement) return false;
    auto has_row = statement->step();
    return has_row && *has_row && sqlite3_column_int64(statement->handle(), 0) == kHistorySearchParts;
}

}  // namespace

void ensure_history_search(sqlite3* connection) {
    if (history_search_complete(connection)) return;
    if (!exec_batch(connection, "BEGIN IMMEDIATE")) return;
    if (exec_batch(connection, kDropHistorySearch) && exec_batch(connection, kCreateHistorySearch) &&
        exec_batch(connection, "COMMIT"))
        return;
    (void)exec_batch(connection, "ROLLBACK");
}

void drop_history_search(sqlite3* connection) { (void)exec_batch(connection, kDropHistorySearch); }

std::optional<std::string> narrow_history_search(const Connection& connection, std::string_view search,
                                                 std::int64_t up_to) {
    return narrow_trigram_search(connection, "call_history_search", search, up_to);
}

}  // namespace database
