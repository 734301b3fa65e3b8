#pragma once
// The accounts the engine added to the stack, by account id: the host text
// their URIs are built on, their last registration state, and the stack's
// account id (-1 for an account refused before it reached the stack). Its
// lock is its own and is never held while anything calls out.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace sip {

struct AccountEntry {
    std::string host;
    std::string reg_state;
    std::int32_t acc_id = -1;
    // Why the last failure failed; empty unless reg_state is "failed".
    std::string reg_cause;
    // Dialled before a ringing lamp's extension to pick its call up; empty: none.
    std::string pickup_prefix;
};

class AccountTable {
public:
    AccountTable() = default;
    AccountTable(const AccountTable&) = delete;
    AccountTable& operator=(const AccountTable&) = delete;

    void put(const std::string& account_id, AccountEntry entry);
    std::optional<AccountEntry> find(const std::string& account_id) const;
    std::optional<AccountEntry> take(const std::string& account_id);
    void clear();

    // The first account on this stack account, if any.
    std::optional<std::string> account_of(std::int32_t acc_id) const;
    // Stores the stack account's registration state and, for a failure, its
    // cause; the account id when that changed either, none when neither
    // changed or no account is on it.
    std::optional<std::string> change_reg_state(std::int32_t acc_id, const std::string& state,
                                                const std::string& cause = {});

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, AccountEntry> entries_;
};

}  // namespace sip
