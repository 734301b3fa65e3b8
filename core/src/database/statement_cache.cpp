#include "database/statement_cache.h"

namespace database {

StatementCache::Slot* StatementCache::take(std::string_view sql) {
    auto kept = kept_.find(sql);
    if (kept == kept_.end()) {
        if (kept_.size() >= capacity_) return nullptr;
        kept = kept_.emplace(std::string(sql), Slot{}).first;
    }
    Slot& slot = kept->second;
    // The same text twice at once: the second use gets a statement of its own.
    if (slot.in_use) return nullptr;
    slot.in_use = true;
    return &slot;
}

void StatementCache::give_back(Slot& slot, sqlite3_stmt* stmt) {
    slot.in_use = false;
    if (stmt == nullptr) return;
    // Reset ends the statement's read of the file, so that a kept statement
    // never holds a transaction open between operations.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    slot.stmt = stmt;
}

void StatementCache::clear() {
    for (auto& [sql, slot] : kept_) sqlite3_finalize(slot.stmt);
    kept_.clear();
}

std::size_t StatementCache::size() const {
    std::size_t kept = 0;
    for (const auto& [sql, slot] : kept_)
        if (slot.stmt != nullptr) ++kept;
    return kept;
}

}  // namespace database
