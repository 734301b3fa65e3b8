#pragma once
// The update channel: "stable", "beta", "alpha" or "dev", kept as plain
// text under `update.channel`. Anything else stored reads as "stable".

#include <string>
#include <string_view>

#include "common/result.h"
#include "database/database.h"

namespace update {

std::string read_channel(database::Database& db);

// "invalid channel: {}" for any other text; the store's text when it fails.
orl::Status set_channel(std::string_view channel, database::Database& db);

}  // namespace update
