#include <string>

#include <fmt/format.h>

#include "api/command_records.h"
#include "api/engine_records.h"
#include "commands/config_exchange.h"
#include "commands/engine_lookup.h"
#include "commands/registry.h"
#include "database/database.h"
#include "database/settings.h"
#include "common/log.h"
#include "sip/settings_writer.h"

namespace commands {
namespace {

constexpr const char* kLogTarget = "dorvani_lib::commands::settings";

// Answers what the row's apply made of the value: the sound devices as the
// engine opened them, or null.
orl::Result<sip::SettingApplied> set_setting(const std::string& key, const std::string& value, database::Database& db) {
    auto running = process_engine();
    auto written = sip::write_setting(key, value, sip::SettingOrigin::User, db, running ? *running : nullptr);
    if (written) return std::move(*written);
    if (written.error().kind == sip::SettingRefusal::Kind::Managed)
        LOG_WARN(kLogTarget, "set_setting rejected: '{}' is managed by provisioning", key);
    return orl::make_error(std::move(written.error().text));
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
    surface.add_sync("set_setting", {"key", "value"}, [](std::string key, std::string value) {
        return set_setting(key, value, database::instance());
    });
    surface.add_sync("get_all_settings", {}, []() { return database::settings::list_values(database::instance()); });
    surface.add_sync("get_app_info", {}, []() -> orl::Result<api::AppInfo> { return app_info(); });
    surface.add_sync("export_data", {}, []() { return export_configuration(database::instance()); }).returns("ExportDocument");
    surface.add_sync("import_data", {"data"},
                     [](api::Json data) -> orl::Result<std::string> {
                         auto running = process_engine();
                         return import_configuration(data, database::instance(), running ? *running : nullptr);
                     });
}

}  // namespace commands
