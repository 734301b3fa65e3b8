#pragma once
// A trigram index of the contacts' name, extension and phone, kept by
// triggers, so that a search matching few of many contacts (a caller's
// digits, a typed name) finds them without reading every row. It only
// narrows: the contact list still applies its own LIKE test to what the index
// hands it.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/statement_cache.h"

namespace database {

// Creates the index and its triggers when any of them is missing, and fills
// it from the contacts already there. A failure leaves no part of it behind,
// and searches then read the table as before.
void ensure_contact_search(sqlite3* connection);

// Removes the index and its triggers, for upgrade steps that renumber the
// table's rows; ensure_contact_search builds it again.
void drop_contact_search(sqlite3* connection);

// The index's query for a search text when at most `up_to` contacts hold its
// rarest trigram; no value when the index cannot narrow it (see
// narrow_trigram_search).
std::optional<std::string> narrow_contact_search(const Connection& connection, std::string_view search,
                                                 std::int64_t up_to);

}  // namespace database
