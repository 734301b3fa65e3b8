#pragma once
// One prepared statement, owned for the length of one store operation. A
// statement prepared with prepare() is finalised on every path, errors
// included; one taken with prepare_kept() goes back to the connection's cache
// instead, reset, for the next operation that runs the same text.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "database/statement_cache.h"

namespace database {

// SQLite's message for the connection's most recent failure, unchanged.
orl::Error last_error(sqlite3* connection);

class Statement {
public:
    static orl::Result<Statement> prepare(sqlite3* connection, std::string_view sql);
    // For the statements that run often: compiled once per connection.
    static orl::Result<Statement> prepare_kept(const Connection& connection, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Positions start at 1. A failed bind is kept and reported by the next
    // step(), so call sites bind a whole row without checking each value.
    Statement& bind_text(int position, std::string_view text);
    Statement& bind_optional_text(int position, const std::optional<std::string>& text);
    Statement& bind_int64(int position, std::int64_t value);
    Statement& bind_bool(int position, bool value) { return bind_int64(position, value ? 1 : 0); }

    // true: a row is ready to read; false: the statement has run to its end.
    orl::Result<bool> step();
    // Steps to the end, ignoring any rows.
    orl::Status run();

    sqlite3_stmt* handle() const { return stmt_; }

private:
    Statement(sqlite3* connection, sqlite3_stmt* stmt) : connection_(connection), stmt_(stmt) {}
    void keep_bind_failure(int rc);

    sqlite3* connection_;
    sqlite3_stmt* stmt_;
    // Set for a kept statement: where it goes back.
    StatementCache::Slot* slot_ = nullptr;
    std::optional<orl::Error> bind_failure_;
};

// Prepares one statement, lets `bind` bind its parameters and runs it.
template <class Bind>
orl::Status run_statement(sqlite3* connection, std::string_view sql, Bind&& bind) {
    auto statement = Statement::prepare(connection, sql);
    if (!statement) return statement.error();
    std::forward<Bind>(bind)(*statement);
    return statement->run();
}

inline orl::Status run_statement(sqlite3* connection, std::string_view sql) {
    return run_statement(connection, sql, [](Statement&) {});
}

// run_statement with a kept statement.
template <class Bind>
orl::Status run_kept_statement(const Connection& connection, std::string_view sql, Bind&& bind) {
    auto statement = Statement::prepare_kept(connection, sql);
    if (!statement) return statement.error();
    std::forward<Bind>(bind)(*statement);
    return statement->run();
}

inline orl::Status run_kept_statement(const Connection& connection, std::string_view sql) {
    return run_kept_statement(connection, sql, [](Statement&) {});
}

// Runs `sql` statement by statement up to its end or its first failure; rows
// that the statements return are ignored.
orl::Status exec_batch(sqlite3* connection, const char* sql);

}  // namespace database
