#pragma once
// The two guards on the settings table: the "prov." namespace belongs to
// the provisioning code alone, and the stored provisioning document
// (`prov.config`) pins the keys listed in its `managed_settings` object.
// The settings commands and the configuration import refuse both.

#include <string_view>

#include "database/database.h"
#include "database/settings_table.h"

namespace database {

inline constexpr std::string_view kProvisioningConfigKey = database::keys::kProvConfig;

// True when the key's first five bytes are exactly "prov.".
bool is_reserved_setting_key(std::string_view key);

// True when the stored provisioning document pins the key to a boolean, a
// number or a string. Reads and parses the document on every call, so a
// replaced or cleared document takes effect at once; a failed read, a
// missing document, text that is not JSON or a missing or ill-typed
// `managed_settings` all mean "not managed".
bool is_setting_managed(std::string_view key, Database& db);

}  // namespace database
