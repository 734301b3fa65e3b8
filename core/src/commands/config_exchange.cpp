#include "commands/config_exchange.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "api/store_records.h"
#include "common/strict_json.h"
#include "database/contacts.h"
#include "database/settings.h"
#include "database/softkeys.h"
#include "common/log.h"
#include "sip/settings_writer.h"

namespace commands {
namespace {

using api::Json;

constexpr const char* kLogTarget = "dorvani_lib::commands::settings";

std::string epoch_seconds_now() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? "0" : fmt::format("{}", seconds);
}

std::int64_t import_contacts(const Json& data, database::Database& db) {
    const Json* contacts = orl::json_member(data, "contacts");
    if (!contacts || !contacts->is_array()) return 0;
    std::int64_t stored = 0;
    for (const Json& element : *contacts) {
        auto contact = api::Codec<database::Contact>::decode(element);
        if (!contact) continue;
        if (database::upsert_contact(*contact, db)) ++stored;
    }
    return stored;
}

void import_softkeys(const Json& data, database::Database& db) {
    const Json* softkeys = orl::json_member(data, "softkeys");
    if (!softkeys || !softkeys->is_array()) return;
    for (const Json& element : *softkeys) {
        auto softkey = api::Codec<database::Softkey>::decode(element);
        if (!softkey) {
            LOG_WARN(kLogTarget, "import: softkey skipped (parse): {}", softkey.message());
            continue;
        }
        if (auto checked = database::validate_softkey_action(*softkey); !checked) {
            LOG_WARN(kLogTarget, "import: softkey {} rejected: {}", softkey->position, checked.message());
            continue;
        }
        (void)database::upsert_softkey(*softkey, db);
    }
}

void import_settings(const Json& data, database::Database& db, sip::Engine* running) {
    const Json* settings = orl::json_member(data, "settings");
    if (!settings || !settings->is_object()) return;
    // A generic object iterates in byte order of its keys.
    std::vector<sip::SettingWrite> writes;
    for (const auto& [key, value] : settings->items())
        writes.push_back({key, value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt});
    const auto written = sip::write_settings(writes, sip::SettingOrigin::Import, db, running);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (written[i]) continue;
        const std::string& key = writes[i].key;
        const sip::SettingRefusal& refusal = written[i].error();
        switch (refusal.kind) {
            case sip::SettingRefusal::Kind::Reserved:
                LOG_WARN(kLogTarget, "import: setting '{}' rejected (reserved namespace)", key);
                break;
            case sip::SettingRefusal::Kind::Managed:
                LOG_WARN(kLogTarget, "import: setting '{}' skipped (managed by provisioning)", key);
                break;
            case sip::SettingRefusal::Kind::Check:
                LOG_WARN(kLogTarget, "import: setting '{}' skipped: {}", key, refusal.text);
                break;
            // A value that is no text, or one the store did not take, goes without a word.
            case sip::SettingRefusal::Kind::NoText:
            case sip::SettingRefusal::Kind::Store:
                break;
        }
    }
}

}  // namespace

orl::Result<Json> export_configuration(database::Database& db) {
    // Every contact: a backup that silently dropped some would lose them.
    auto contacts = database::list_all_contacts(db);
    if (!contacts) return contacts.error();
    auto softkeys = database::list_softkeys(db);
    if (!softkeys) return softkeys.error();
    auto settings = database::settings::list_values(db);
    if (!settings) return settings.error();

    Json document = Json::object();
    document["version"] = "1.0";
    document["exportedAt"] = epoch_seconds_now();
    Json& contact_list = document["contacts"] = Json::array();
    for (const auto& contact : *contacts) contact_list.push_back(Json(api::Codec<database::Contact>::encode(contact)));
    Json& softkey_list = document["softkeys"] = Json::array();
    for (const auto& softkey : *softkeys) softkey_list.push_back(Json(api::Codec<database::Softkey>::encode(softkey)));
    Json& setting_map = document["settings"] = Json::object();
    for (auto& [key, value] : *settings) setting_map[key] = std::move(value);
    return document;
}

std::string import_configuration(const Json& data, database::Database& db, sip::Engine* running) {
    const std::int64_t stored = import_contacts(data, db);
    import_softkeys(data, db);
    import_settings(data, db, running);
    return fmt::format("{} itens importados", stored);
}

}  // namespace commands
