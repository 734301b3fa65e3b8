#pragma once
// A trigram index of the call history's number and name, kept by triggers,
// so that a search matching few of many calls finds them without reading
// every row. It only narrows: the history query still applies its own LIKE
// test to what the index hands it.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/statement_cache.h"

namespace database {

// Creates the index and its triggers when any of them is missing, and fills
// it from the rows already there. A failure leaves no part of it behind, and
// searches then read the table as before.
void ensure_history_search(sqlite3* connection);

// Removes the index and its triggers, for upgrade steps that replace the
// table or renumber its rows; ensure_history_search builds it again.
void drop_history_search(sqlite3* connection);

// The index's query for a search text when few enough rows can match it:
// the search's two rarest trigrams, when even the rarest is in no more than
// `up_to` rows. No value when the index cannot narrow the search: a text
// with a LIKE wildcard, without three ASCII characters in a row, with only
// common trigrams, or an index that cannot be read.
std::optional<std::string> narrow_history_search(const Connection& connection, std::string_view search,
                                                 std::int64_t up_to);

}  // namespace database
