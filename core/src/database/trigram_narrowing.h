#pragma once
// The narrowing both trigram indexes share (the call history's and the
// contacts'): which rows of an FTS5 trigram table can hold a LIKE search
// text. It only narrows; the caller's own LIKE test still decides each row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/statement_cache.h"

namespace database {

// The MATCH query of the search's two rarest trigrams in the FTS5 table
// `index_table`, when even the rarest is in no more than `up_to` rows. No
// value when the index cannot narrow the search: a text with a LIKE
// wildcard, without three ASCII characters in a row, with only common
// trigrams, or an index that cannot be read.
std::optional<std::string> narrow_trigram_search(const Connection& connection, std::string_view index_table,
                                                 std::string_view search, std::int64_t up_to);

}  // namespace database
