#include "database/statement_cache.h"

#include <utility>

namespace database {

sqlite3_stmt* StatementCache::take(std::string_view sql) {
    auto kept = kept_.find(sql);
    if (kept == kept_.end()) return nullptr;
    sqlite3_stmt* stmt = kept->second;
    kept_.erase(kept);
    return stmt;
}

void StatementCache::give_back(std::string sql, sqlite3_stmt* stmt) {
    if (stmt == nullptr) return;
    // Reset ends the statement's read of the file, so that a kept statement
    // never holds a transaction open between operations.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (kept_.size() >= capacity_ || kept_.contains(sql)) {
        sqlite3_finalize(stmt);
        return;
    }
    kept_.emplace(std::move(sql), stmt);
}

void StatementCache::clear() {
    for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
    kept_.clear();
}

}  // namespace database
