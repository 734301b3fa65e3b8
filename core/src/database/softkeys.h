#pragma once
// The softkeys: the user's programmable keys. The core only keeps them and
// checks their actions; the user interface shows them and runs the actions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "database/database.h"

namespace database {

struct Softkey {
    std::int32_t id = 0;  // chosen by the caller; the row's identity
    std::int32_t position = 0;
    std::optional<std::string> label;
    std::optional<std::string> icon;
    std::optional<std::string> action_type;   // "dial", "transfer", "dtmf", "dnd", "url"
    std::optional<std::string> action_value;  // a destination, DTMF digits or a URL
    bool is_active = true;

    bool operator==(const Softkey&) const = default;
};

// Ordered by position; keys of equal position in no particular order.
orl::Result<std::vector<Softkey>> list_softkeys(Database& db);

// Inserts, or overwrites every column of the row with the same id (an
// absent text clears the stored one).
orl::Status upsert_softkey(const Softkey& softkey, Database& db);

// An id without a row succeeds.
orl::Status delete_softkey_row(std::int32_t id, Database& db);

// Checks the action against its kind: destinations for dial and transfer,
// DTMF digits for dtmf, nothing for dnd, a URL of an allowed scheme for url.
// A key without an action type passes; any other type is refused.
orl::Status validate_softkey_action(const Softkey& softkey);

}  // namespace database
