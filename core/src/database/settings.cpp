#include "database/settings.h"

#include "database/row_rule.h"
#include "database/statement.h"

namespace database::settings {
namespace {

constexpr std::string_view kUpsertValue =
    "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, datetime('now'))\n"
    "         ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=datetime('now')";

}  // namespace

orl::Result<std::optional<std::string>> get_value(std::string_view key, Database& db) {
    return db.locked([&](const Connection& connection) -> orl::Result<std::optional<std::string>> {
        auto statement = Statement::prepare_kept(connection, "SELECT value FROM settings WHERE key = ?1");
        if (!statement) return statement.error();
        statement->bind_text(1, key);
        auto has_row = statement->step();
        if (!has_row) return has_row.error();
        if (!*has_row) return std::optional<std::string>();
        RowReader row(statement->handle());
        std::string value = row.text(0);
        if (row.error()) return *row.error();
        return std::optional<std::string>(std::move(value));
    });
}

orl::Status set_value(std::string_view key, std::string_view value, Database& db) {
    return db.locked([&](const Connection& connection) {
        return run_kept_statement(connection, kUpsertValue,
                                  [&](Statement& statement) { statement.bind_text(1, key).bind_text(2, value); });
    });
}

orl::Status set_values(const std::vector<std::pair<std::string, std::string>>& values, Database& db) {
    if (values.empty()) return {};
    return db.locked([&](const Connection& connection) -> orl::Status {
        if (auto begun = run_kept_statement(connection, "BEGIN IMMEDIATE"); !begun) return begun;
        for (const auto& [key, value] : values) {
            auto stored = run_kept_statement(connection, kUpsertValue, [&](Statement& statement) {
                statement.bind_text(1, key).bind_text(2, value);
            });
            if (!stored) {
                // Some failures end the transaction themselves.
                if (sqlite3_get_autocommit(connection) == 0) (void)exec_batch(connection, "ROLLBACK");
                return stored;
            }
        }
        if (auto committed = run_kept_statement(connection, "COMMIT"); !committed) {
            if (sqlite3_get_autocommit(connection) == 0) (void)exec_batch(connection, "ROLLBACK");
            return committed;
        }
        return {};
    });
}

orl::Status delete_value(std::string_view key, Database& db) {
    return db.locked([&](const Connection& connection) {
        return run_kept_statement(connection, "DELETE FROM settings WHERE key = ?1",
                                  [&](Statement& statement) { statement.bind_text(1, key); });
    });
}

orl::Result<std::vector<std::pair<std::string, std::string>>> list_values(Database& db) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    return db.locked([&](sqlite3* connection) -> orl::Result<Pairs> {
        auto statement = Statement::prepare(connection, "SELECT key, value FROM settings");
        if (!statement) return statement.error();
        return collect_rows<std::pair<std::string, std::string>>(
            *statement, [](RowReader& row) { return std::pair{row.text(0), row.text(1)}; });
    });
}

}  // namespace database::settings
