#include "sip/account_table.h"

#include <utility>

namespace sip {

void AccountTable::put(const std::string& account_id, AccountEntry entry) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(account_id, std::move(entry));
}

std::optional<AccountEntry> AccountTable::find(const std::string& account_id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(account_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::optional<AccountEntry> AccountTable::take(const std::string& account_id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(account_id);
    if (it == entries_.end()) return std::nullopt;
    AccountEntry entry = std::move(it->second);
    entries_.erase(it);
    return entry;
}

void AccountTable::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::optional<std::string> AccountTable::account_of(std::int32_t acc_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_)
        if (entry.acc_id == acc_id) return id;
    return std::nullopt;
}

std::optional<std::string> AccountTable::change_reg_state(std::int32_t acc_id, const std::string& state,
                                                         const std::string& cause) {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
        if (entry.acc_id != acc_id) continue;
        if (entry.reg_state == state && entry.reg_cause == cause) return std::nullopt;
        entry.reg_state = state;
        entry.reg_cause = cause;
        return id;
    }
    return std::nullopt;
}

}  // namespace sip
