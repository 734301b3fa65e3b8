#pragma once
// The call-history commands: paging through the history, deleting entries,
// and its CSV export.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "database/database.h"

namespace commands {

// Deletes the entries that started before `timestamp` (Unix seconds as
// decimal text) and answers how many went. Start times are compared as
// numbers: as text, "99999999" would sort after every real start time and
// empty the history. A timestamp that is not a decimal integer is refused
// and deletes nothing; entries without a start time, or whose start is not
// a decimal number, are kept.
orl::Result<std::int64_t> clear_history_before(std::string_view timestamp,
                                               database::Database& db);

// The whole history (one direction when given), newest first, as CSV.
orl::Result<std::string> export_history_csv(const std::optional<std::string>& direction,
                                            database::Database& db);

}  // namespace commands
