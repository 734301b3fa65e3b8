/*
 * Each function here builds one SQL statement and runs it on the connection that db.locked hands
 * over, passing a failure back to the caller instead of an empty list or silence. The listing and
 * the upsert name the same seven columns in the same order, so a new column has to go into both,
 * counted from 0 where it is read and from 1 where it is bound.
 */
#include "database/blf_entries.h"

#include <string>

#include "database/row_rule.h"
#include "database/statement.h"

namespace database {

orl::Result<std::vector<BlfEntry>> list_blf_entries(const std::optional<std::string>& account_id, Database& db) {
    // A row whose mode is NULL reads as "auto". WHERE 1=1 lets the account filter follow as a
    // plain AND.
    std::string sql =
        "SELECT id, account_id, extension, label, position, is_active, COALESCE(mode, 'auto')\n"
        "         FROM blf_entries WHERE 1=1";
    // This placeholder exists only when an account id is given, so the bind below tests the same
    // condition. An empty id still filters.
    if (account_id) sql += " AND account_id = ?";
    // Entries that share a position come in no fixed order.
    sql += " ORDER BY position ASC";

    return db.locked([&](sqlite3* connection) -> orl::Result<std::vector<BlfEntry>> {
        auto statement = Statement::prepare(connection, sql);
        if (!statement) return statement.error();
        if (account_id) statement->bind_text(1, *account_id);
        return collect_rows<BlfEntry>(*statement, [](RowReader& row) {
            return BlfEntry{
                .id = row.text(0),
                .account_id = row.text(1),
                .extension = row.text(2),
                .label = row.optional_text(3),
                .position = row.i32(4),
                .is_active = row.boolean(5),
                .mode = row.text(6),
            };
        });
    });
}

orl::Status upsert_blf_entry(const BlfEntry& entry, Database& db) {
    return db.locked([&](sqlite3* connection) {
        // On a known id the row is updated in place: with "a" stored under account "x", writing
        // "a" with account "y" and position 3 leaves it under "x" at position 3.
        return run_statement(connection,
                             "INSERT INTO blf_entries (id, account_id, extension, label, position, is_active, mode)\n"
                             "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
                             "         ON CONFLICT(id) DO UPDATE SET\n"
                             "           extension=excluded.extension, label=excluded.label,\n"
                             "           position=excluded.position, is_active=excluded.is_active, mode=excluded.mode",
                             [&](Statement& statement) {
                                 statement.bind_text(1, entry.id)
                                     .bind_text(2, entry.account_id)
                                     .bind_text(3, entry.extension)
                                     .bind_optional_text(4, entry.label)
                                     .bind_int64(5, entry.position)
                                     .bind_bool(6, entry.is_active)
                                     .bind_text(7, entry.mode);
                             });
    });
}

orl::Status delete_blf_entry(std::string_view id, Database& db) {
    return db.locked([&](sqlite3* connection) {
        return run_statement(connection, "DELETE FROM blf_entries WHERE id = ?1",
                             [&](Statement& statement) { statement.bind_text(1, id); });
    });
}

}  // namespace database
