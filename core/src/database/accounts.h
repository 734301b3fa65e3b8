#pragma once
// The accounts table. AccountRow is the row as the store writes and lists it;
// the account commands build the user interface's records from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "database/database.h"

namespace database {

struct AccountRow {
    std::string id;
    std::string display_name;
    std::string sip_user;
    std::string sip_domain;
    std::optional<std::string> auth_user;
    std::optional<std::string> outbound_proxy;
    std::string transport;
    std::int32_t port = 0;
    bool is_active = false;
    bool is_default = false;
    bool register_on_start = false;
    std::int32_t register_interval = 0;
    // Lists as "disabled" when the column is NULL.
    std::string srtp_mode;
    std::optional<std::string> voicemail_number;
    std::optional<std::string> voicemail_uri;
    std::optional<std::string> pickup_prefix;

    bool operator==(const AccountRow&) const = default;
};

// Oldest first (by created_at); the first unreadable row fails the list.
orl::Result<std::vector<AccountRow>> list_accounts(Database& db);

// A new id inserts a row; an existing id keeps its created_at, and so its
// place in the list, and takes every other value.
orl::Status upsert_account(const AccountRow& row, Database& db);

// Fails with "FOREIGN KEY constraint failed" while busy-lamp entries refer to
// the account. An id without a row succeeds.
orl::Status delete_account_row(std::string_view id, Database& db);

// Fails as a whole, deleting nothing, while any busy-lamp entry exists.
orl::Status delete_all_accounts(Database& db);

// Sets the flag on `id` and clears it on every other account, in one
// statement: no moment and no failure leaves a half-done state. An id
// without a row leaves none and succeeds.
orl::Status mark_default_account(std::string_view id, Database& db);

// In no particular order.
orl::Result<std::vector<std::string>> list_account_ids(Database& db);

}  // namespace database
