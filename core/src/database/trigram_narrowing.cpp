#include "database/trigram_narrowing.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "database/statement.h"

namespace database {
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

// A trigram as an FTS5 phrase, its quotation marks doubled.
std::string phrase(const std::string& trigram) {
    std::string text = "\"";
    for (const char c : trigram) {
        if (c == '"') text += '"';
        text += c;
    }
    return text + "\"";
}

}  // namespace

std::optional<std::string> narrow_trigram_search(const Connection& connection, std::string_view index_table,
                                                 std::string_view search, std::int64_t up_to) {
    if (search.find_first_of("%_") != std::string_view::npos) return std::nullopt;
    const std::string count_sql =
        fmt::format("SELECT count(*) FROM (SELECT 1 FROM {0} WHERE {0} MATCH ?1 LIMIT ?2)", index_table);
    // Each trigram's rows are counted only up to the bound: a common one
    // (a country code's, in every number) costs no more than a rare one.
    std::vector<std::pair<std::int64_t, std::string>> counted;
    for (auto& trigram : ascii_trigrams(search)) {
        auto statement = Statement::prepare_kept(connection, count_sql);
        if (!statement) return std::nullopt;
        statement->bind_text(1, phrase(trigram)).bind_int64(2, up_to + 1);
        auto has_row = statement->step();
        if (!has_row || !*has_row) return std::nullopt;
        counted.emplace_back(sqlite3_column_int64(statement->handle(), 0), std::move(trigram));
    }
    if (counted.empty()) return std::nullopt;
    std::sort(counted.begin(), counted.end());
    if (counted.front().first > up_to) return std::nullopt;
    std::string query = phrase(counted.front().second);
    if (counted.size() > 1) query += " AND " + phrase(counted[1].second);
    return query;
}

}  // namespace database
