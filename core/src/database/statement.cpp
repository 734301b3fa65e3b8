#include "database/statement.h"

#include <limits>

namespace database {

orl::Error last_error(sqlite3* connection) { return orl::make_error(sqlite3_errmsg(connection)); }

namespace {

orl::Result<sqlite3_stmt*> compile(sqlite3* connection, std::string_view sql, unsigned flags) {
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return orl::make_error(sqlite3_errstr(SQLITE_TOOBIG));
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(connection, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return last_error(connection);
    }
    // Only text made of blanks or comments prepares to nothing; no store
    // statement is like that, so it is a programming error worth reporting.
    if (stmt == nullptr) return orl::make_error("empty statement");
    return stmt;
}

}  // namespace

orl::Result<Statement> Statement::prepare(sqlite3* connection, std::string_view sql) {
    auto stmt = compile(connection, sql, 0);
    if (!stmt) return stmt.error();
    return Statement(connection, *stmt);
}

orl::Result<Statement> Statement::prepare_kept(const Connection& connection, std::string_view sql) {
    StatementCache::Slot* slot = connection.statements().take(sql);
    if (slot == nullptr) return prepare(connection.raw(), sql);
    sqlite3_stmt* stmt = std::exchange(slot->stmt, nullptr);
    if (stmt == nullptr) {
        auto compiled = compile(connection.raw(), sql, SQLITE_PREPARE_PERSISTENT);
        if (!compiled) {
            StatementCache::give_back(*slot, nullptr);
            return compiled.error();
        }
        stmt = *compiled;
    }
    Statement statement(connection.raw(), stmt);
    statement.slot_ = slot;
    return statement;
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      slot_(std::exchange(other.slot_, nullptr)),
      bind_failure_(std::move(other.bind_failure_)) {}

Statement::~Statement() {
    if (slot_ != nullptr)
        StatementCache::give_back(*slot_, stmt_);
    else
        sqlite3_finalize(stmt_);
}

void Statement::keep_bind_failure(int rc) {
    if (rc != SQLITE_OK && !bind_failure_) bind_failure_ = last_error(connection_);
}

Statement& Statement::bind_text(int position, std::string_view text) {
    // An empty view may carry no pointer, and a null pointer would bind NULL
    // instead of the empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    keep_bind_failure(sqlite3_bind_text64(stmt_, position, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind_optional_text(int position, const std::optional<std::string>& text) {
    if (text) return bind_text(position, *text);
    keep_bind_failure(sqlite3_bind_null(stmt_, position));
    return *this;
}

Statement& Statement::bind_int64(int position, std::int64_t value) {
    keep_bind_failure(sqlite3_bind_int64(stmt_, position, value));
    return *this;
}

orl::Result<bool> Statement::step() {
    if (bind_failure_) return *bind_failure_;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return last_error(connection_);
}

orl::Status Statement::run() {
    for (;;) {
        auto has_row = step();
        if (!has_row) return has_row.error();
        if (!*has_row) return {};
    }
}

orl::Status exec_batch(sqlite3* connection, const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(connection, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    orl::Error error = orl::make_error(message != nullptr ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return error;
}

}  // namespace database
