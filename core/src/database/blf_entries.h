#pragma once
// The busy-lamp entries: the extensions whose lamps the presence code
// watches, each tied to an existing account.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "database/database.h"

namespace database {

struct BlfEntry {
    std::string id;
    std::string account_id;
    std::string extension;
    std::optional<std::string> label;
    std::int32_t position = 0;
    bool is_active = false;
    // "auto", "dialog" or "presence": what the lamp subscribes to.
    std::string mode = "auto";

    bool operator==(const BlfEntry&) const = default;
};

// Ordered by position; every account's entries when no account id is given.
orl::Result<std::vector<BlfEntry>> list_blf_entries(const std::optional<std::string>& account_id,
                                                    Database& db);

// An existing id keeps its account id and takes the other values; a new id
// whose account has no row fails with "FOREIGN KEY constraint failed".
orl::Status upsert_blf_entry(const BlfEntry& entry, Database& db);

// An id without a row succeeds.
orl::Status delete_blf_entry(std::string_view id, Database& db);

}  // namespace database
