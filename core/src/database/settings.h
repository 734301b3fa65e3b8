#pragma once
// The settings table: text keys (compared byte for byte) and text values,
// kept exactly as written. The store checks no key and converts no value;
// each reader decides its own default and parsing.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "database/database.h"

namespace database::settings {

// Absent when the key has no row; a failure is an error, never absent.
orl::Result<std::optional<std::string>> get_value(std::string_view key, Database& db);

// Inserts the key or replaces its value, refreshing its updated_at.
orl::Status set_value(std::string_view key, std::string_view value, Database& db);

// Writes every pair as set_value does, in one transaction: either all are
// stored or, on the first failure (its error answered), none is.
orl::Status set_values(const std::vector<std::pair<std::string, std::string>>& values, Database& db);

// Deleting a key that has no row succeeds.
orl::Status delete_value(std::string_view key, Database& db);

// Every (key, value) pair, in no particular order.
orl::Result<std::vector<std::pair<std::string, std::string>>> list_values(Database& db);

}  // namespace database::settings
