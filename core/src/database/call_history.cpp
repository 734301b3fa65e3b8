#include "database/call_history.h"

#include <string>

#include "database/history_search.h"
#include "database/row_rule.h"
#include "database/statement.h"

namespace database {
namespace {

// When the search's rarest trigram is in up to this many rows, the rows the
// index offers are fetched by rowid and sorted; beyond it the matches are
// dense enough that walking the table newest first reaches a page sooner.
constexpr std::int64_t kSortedSearchRows = 2000;

}  // namespace

orl::Result<std::vector<CallHistoryEntry>> list_call_history(const std::optional<std::string>& direction,
                                                             const std::optional<std::string>& search,
                                                             std::int64_t limit, std::int64_t offset,
                                                             Database& db) {
    return db.locked([&](const Connection& connection) -> orl::Result<std::vector<CallHistoryEntry>> {
        // The index only narrows the rows the LIKE test then checks, so what
        // it offers never changes the result, only the time taken.
        const std::optional<std::string> narrowed =
            search ? narrow_history_search(connection, *search, kSortedSearchRows) : std::nullopt;
        std::string query =
            "SELECT id, account_id, direction, remote_number, remote_name, contact_id, started_at, answered_at, "
            "ended_at, duration_seconds, sip_call_id, recording_path\n"
            "         FROM call_history WHERE ";
        // A page deep in the unsearched list is found on the started_at
        // index alone, its skipped rows never read from the table; the page's
        // own rows then come in the order that index walk gives (ties newest
        // rowid first).
        const bool deep_page = !search && offset > 0;
        if (deep_page) query += "rowid IN (SELECT rowid FROM call_history WHERE 1=1";
        else query += "1=1";
        // With the few rows the index offers, the direction is checked on
        // them rather than chosen through its own index ("+").
        if (direction) query += narrowed ? " AND +direction = ?" : " AND direction = ?";
        if (search) query += " AND (remote_number LIKE ? OR remote_name LIKE ?)";
        if (narrowed)
            query += " AND rowid IN (SELECT rowid FROM call_history_search WHERE call_history_search MATCH ?)";
        query += " ORDER BY started_at DESC LIMIT ? OFFSET ?";
        if (deep_page) query += ") ORDER BY started_at DESC, rowid DESC";
        auto statement = Statement::prepare_kept(connection, query);
        if (!statement) return statement.error();
        int position = 1;
        if (direction) statement->bind_text(position++, *direction);
        if (search) {
            const std::string pattern = "%" + *search + "%";
            statement->bind_text(position++, pattern);
            statement->bind_text(position++, pattern);
        }
        if (narrowed) statement->bind_text(position++, *narrowed);
        statement->bind_int64(position++, limit);
        statement->bind_int64(position, offset);

        return collect_rows<CallHistoryEntry>(*statement, [](RowReader& row) {
            return CallHistoryEntry{
                .id = row.text(0),
                .account_id = row.optional_text(1),
                .direction = row.text(2),
                .remote_number = row.text(3),
                .remote_name = row.optional_text(4),
                .contact_id = row.optional_text(5),
                .started_at = row.optional_text(6),
                .answered_at = row.optional_text(7),
                .ended_at = row.optional_text(8),
                .duration_seconds = row.i64(9),
                .sip_call_id = row.optional_text(10),
                .recording_path = row.optional_text(11),
            };
        });
    });
}

orl::Status delete_call_history_entry(std::string_view id, Database& db) {
    return db.locked([&](sqlite3* connection) {
        return run_statement(connection, "DELETE FROM call_history WHERE id = ?1",
                             [&](Statement& statement) { statement.bind_text(1, id); });
    });
}

orl::Status delete_all_call_history(Database& db) {
    return db.locked([](sqlite3* connection) { return run_statement(connection, "DELETE FROM call_history"); });
}

orl::Status insert_call_history(const CallHistoryEntry& entry, Database& db) {
    return db.locked([&](const Connection& connection) { return insert_call_history(entry, connection); });
}

orl::Status insert_call_history(const CallHistoryEntry& entry, const Connection& connection) {
    return run_kept_statement(
        connection,
        "INSERT INTO call_history (id, account_id, direction, remote_number, remote_name, contact_id, "
        "started_at, answered_at, ended_at, duration_seconds, sip_call_id, recording_path)\n"
        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        [&](Statement& statement) {
            statement.bind_text(1, entry.id)
                .bind_optional_text(2, entry.account_id)
                .bind_text(3, entry.direction)
                .bind_text(4, entry.remote_number)
                .bind_optional_text(5, entry.remote_name)
                .bind_optional_text(6, entry.contact_id)
                .bind_optional_text(7, entry.started_at)
                .bind_optional_text(8, entry.answered_at)
                .bind_optional_text(9, entry.ended_at)
                .bind_int64(10, entry.duration_seconds)
                .bind_optional_text(11, entry.sip_call_id)
                .bind_optional_text(12, entry.recording_path);
        });
}

orl::Status set_call_history_recording_path(std::string_view id, const std::optional<std::string>& path, Database& db) {
    return db.locked([&](sqlite3* connection) {
        return run_statement(connection, "UPDATE call_history SET recording_path = ?2 WHERE id = ?1",
                             [&](Statement& statement) { statement.bind_text(1, id).bind_optional_text(2, path); });
    });
}

}  // namespace database
