#include "database/managed_settings.h"

#include <string>

#include <nlohmann/json.hpp>

#include "database/settings.h"

namespace database {

bool is_reserved_setting_key(std::string_view key) { return key.starts_with("prov."); }

bool is_setting_managed(std::string_view key, Database& db) {
    auto stored = settings::get_value(kProvisioningConfigKey, db);
    if (!stored || !*stored) return false;
    const nlohmann::json document = nlohmann::json::parse(**stored, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return false;
    auto managed = document.find("managed_settings");
    if (managed == document.end() || !managed->is_object()) return false;
    auto pinned = managed->find(std::string(key));
    if (pinned == managed->end()) return false;
    return pinned->is_boolean() || pinned->is_number() || pinned->is_string();
}

}  // namespace database
