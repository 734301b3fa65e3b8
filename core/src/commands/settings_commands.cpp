#include <string>

#include <fmt/format.h>

#include "api/command_records.h"
#include "commands/config_exchange.h"
#include "commands/registry.h"
#include "database/database.h"
#include "database/managed_settings.h"
#include "database/settings.h"
#include "common/log.h"
#include "sip/setting_changes.h"

namespace commands {
namespace {

constexpr const char* kLogTarget = "dorvani_lib::commands::settings";

orl::Status set_setting(const std::string& key, const std::string& value, database::Database& db) {
    if (database::is_reserved_setting_key(key))
        return orl::make_error(fmt::format("setting key '{}' is reserved", key));
    if (database::is_setting_managed(key, db)) {
        LOG_WARN(kLogTarget, "set_setting rejected: '{}' is managed by provisioning", key);
        return orl::make_error(fmt::format("setting '{}' is managed by provisioning", key));
    }
    if (auto refusal = sip::setting_refusal(key, value, db)) return orl::make_error(*refusal);
    if (auto stored = database::settings::set_value(key, value, db); !stored) return stored;
    sip::setting_written(key);
    return {};
}

api::AppInfo app_info() {
    return api::AppInfo{
        .description = "Orlentic \u2014 softphone corporativo multiplataforma",
        .name = "Orlentic",
        .version = ORLENTIC_VERSION,
    };
}

}  // namespace

void register_settings_commands(api::CommandSurface& surface) {
    surface.add_sync("get_setting", {"key"}, [](std::string key) { return database::settings::get_value(key, database::instance()); });
    surface.add_sync("set_setting", {"key", "value"}, [](std::string key, std::string value) -> orl::Status {
        return set_setting(key, value, database::instance());
    });
    surface.add_sync("get_all_settings", {}, []() { return database::settings::list_values(database::instance()); });
    surface.add_sync("get_app_info", {}, []() -> orl::Result<api::AppInfo> { return app_info(); });
    surface.add_sync("export_data", {}, []() { return export_configuration(database::instance()); }).returns("ExportDocument");
    surface.add_sync("import_data", {"data"},
                     [](api::Json data) -> orl::Result<std::string> { return import_configuration(data, database::instance()); });
}

}  // namespace commands
