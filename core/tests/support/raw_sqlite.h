#pragma once
// A plain SQLite connection for store tests: builds fixtures the way other
// software (or earlier versions) would have written them, and inspects files
// without going through the code under test.

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

class RawSqlite {
public:
    explicit RawSqlite(const std::filesystem::path& path) {
        if (sqlite3_open(path.string().c_str(), &db_) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
    ~RawSqlite() { sqlite3_close(db_); }
    RawSqlite(const RawSqlite&) = delete;
    RawSqlite& operator=(const RawSqlite&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            ADD_FAILURE() << "SQL failed: " << (message ? message : "?") << "\n" << sql;
        sqlite3_free(message);
    }

    // Every row, each column as text (NULL as nullopt).
    std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql) {
        std::vector<std::vector<std::optional<std::string>>> result;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "SQL failed: " << sqlite3_errmsg(db_) << "\n" << sql;
            return result;
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<std::optional<std::string>> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                if (text)
                    row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
                else
                    row.emplace_back(std::nullopt);
            }
            result.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << "SQL failed: " << sqlite3_errmsg(db_) << "\n" << sql;
        sqlite3_finalize(stmt);
        return result;
    }

    // Column 0 of the first row; nullopt for no row or NULL.
    std::optional<std::string> value(const std::string& sql) {
        auto all = rows(sql);
        if (all.empty() || all.front().empty()) return std::nullopt;
        return all.front().front();
    }

    // Column 0 of every row.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        for (auto& row : rows(sql)) values.push_back(row.at(0).value_or("<NULL>"));
        return values;
    }

    std::vector<std::string> table_columns(const std::string& table) {
        std::vector<std::string> names;
        for (auto& row : rows("PRAGMA table_info(" + table + ")")) names.push_back(*row.at(1));
        return names;
    }

    std::vector<std::string> table_names() {
        return column("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    }

    sqlite3* get() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace testsupport
