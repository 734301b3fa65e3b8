/*
 * Keeps a full-text index of contacts in step with its table and asks it which rows a search can
 * skip. The index is one table and three triggers that count as a unit: if one is missing, all are
 * dropped and built again in a single transaction. Failures are not reported to the caller.
 */
#include "database/contact_search.h"

#include "database/statement.h"
#include "database/trigram_narrowing.h"

namespace database {
namespace {

// External content, as the history's index: only the trigrams and the rows
// that hold each, the text itself read from contacts by rowid.
constexpr const char* kCreateContactSearch =
    "CREATE VIRTUAL TABLE contacts_search USING fts5(name, extension, phone, "
    "content='contacts', content_rowid='rowid', tokenize='trigram', detail='none', columnsize=0);\n"
    "CREATE TRIGGER contacts_search_insert AFTER INSERT ON contacts BEGIN\n"
    "  INSERT INTO contacts_search (rowid, name, extension, phone)\n"
    "    VALUES (new.rowid, new.name, new.extension, new.phone);\n"
    "END;\n"
    "CREATE TRIGGER contacts_search_delete AFTER DELETE ON contacts BEGIN\n"
    "  INSERT INTO contacts_search (contacts_search, rowid, name, extension, phone)\n"
    "    VALUES ('delete', old.rowid, old.name, old.extension, old.phone);\n"
    "END;\n"
    "CREATE TRIGGER contacts_search_update AFTER UPDATE OF rowid, name, extension, phone\n"
    "  ON contacts BEGIN\n"
    "  INSERT INTO contacts_search (contacts_search, rowid, name, extension, phone)\n"
    "    VALUES ('delete', old.rowid, old.name, old.extension, old.phone);\n"
    "  INSERT INTO contacts_search (rowid, name, extension, phone)\n"
    "    VALUES (new.rowid, new.name, new.extension, new.phone);\n"
    "END;\n"
    "INSERT INTO contacts_search (contacts_search) VALUES ('rebuild');";

// Triggers go before the table they write to, since one left without it would make writes to
// contacts fail.
constexpr const char* kDropContactSearch =
    "DROP TRIGGER IF EXISTS contacts_search_insert;\n"
    "DROP TRIGGER IF EXISTS contacts_search_delete;\n"
    "DROP TRIGGER IF EXISTS contacts_search_update;\n"
    "DROP TABLE IF EXISTS contacts_search;";

// The table and its three triggers; change this together with the names in the query below.
constexpr std::int64_t kContactSearchParts = 4;

// Only names are compared, so a changed definition needs a drop before it takes effect. A failed
// query counts as incomplete.
bool contact_search_complete(sqlite3* connection) {
    auto statement = Statement::prepare(
        connection,
        "SELECT count(*) FROM sqlite_master WHERE name IN ('contacts_search', 'contacts_search_insert', "
        "'contacts_search_delete', 'contacts_search_update')");
    if (!statement) return false;
    auto has_row = statement->step();
    return has_row && *has_row && sqlite3_column_int64(statement->handle(), 0) == kContactSearchParts;
}

}  // namespace

void ensure_contact_search(sqlite3* connection) {
    if (contact_search_complete(connection)) return;
    // Takes the write lock before anything is dropped. SQLite refuses this inside an open
    // transaction, so call it outside one.
    if (!exec_batch(connection, "BEGIN IMMEDIATE")) return;
    // The first failure skips the rest and reaches ROLLBACK, which undoes the drop as well and
    // closes the transaction if COMMIT was refused.
    if (exec_batch(connection, kDropContactSearch) && exec_batch(connection, kCreateContactSearch) &&
        exec_batch(connection, "COMMIT"))
        return;
    (void)exec_batch(connection, "ROLLBACK");
}

// Opens no transaction, so it can run within the caller's. Contacts written afterwards are picked
// up by the rebuild when the index is next created.
void drop_contact_search(sqlite3* connection) { (void)exec_batch(connection, kDropContactSearch); }

std::optional<std::string> narrow_contact_search(const Connection& connection, std::string_view search,
                                                 std::int64_t up_to) {
    return narrow_trigram_search(connection, "contacts_search", search, up_to);
}

}  // namespace database
