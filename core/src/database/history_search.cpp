#include "database/history_search.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "database/statement.h"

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

namespace {

// The search's trigrams as the index folds them. Only windows of three ASCII
// characters are taken: their folding is LIKE's, so a row that LIKE matches
// holds each of them.
std::vector<std::string> ascii_trigrams(std::string_view search) {
    std::vector<std::string> trigrams;
    for (std::size_t i = 0; i + 3 <= search.size(); ++i) {
        std::string trigram(search.substr(i, 3));
        bool ascii = true;
        for (char& c : trigram) {
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (ascii && std::find(trigrams.begin(), trigrams.end(), trigram) == trigrams.end())
            trigrams.push_back(std::move(trigram));
    }
    return trigrams;
}

std::string quoted(const std::string& trigram) {
    std::string text = "\"";
    for (const char c : trigram) {
        if (c == '"') text += '"';
        text += c;
    }
    return text + "\"";
}

}  // namespace

std::optional<std::string> narrow_history_search(const Connection& connection, std::string_view search,
                                                 std::int64_t up_to) {
    if (search.find_first_of("%_") != std::string_view::npos) return std::nullopt;
    // Each trigram's rows are counted only up to the bound: a common one
    // (a country code's, in every number) costs no more than a rare one.
    std::vector<std::pair<std::int64_t, std::string>> counted;
    for (auto& trigram : ascii_trigrams(search)) {
        auto statement = Statement::prepare_kept(
            connection,
            "SELECT count(*) FROM (SELECT 1 FROM call_history_search WHERE call_history_search MATCH ?1 LIMIT ?2)");
        if (!statement) return std::nullopt;
        statement->bind_text(1, quoted(trigram)).bind_int64(2, up_to + 1);
        auto has_row = statement->step();
        if (!has_row || !*has_row) return std::nullopt;
        counted.emplace_back(sqlite3_column_int64(statement->handle(), 0), std::move(trigram));
    }
    if (counted.empty()) return std::nullopt;
    std::sort(counted.begin(), counted.end());
    if (counted.front().first > up_to) return std::nullopt;
    std::string query = quoted(counted.front().second);
    if (counted.size() > 1) query += " AND " + quoted(counted[1].second);
    return query;
}

}  // namespace database
