#include "commands/config_exchange.h"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "api/store_records.h"
#include "common/strict_json.h"
#include "database/contacts.h"
#include "database/managed_settings.h"
#include "database/settings.h"
#include "database/softkeys.h"
#include "common/log.h"
#include "sip/setting_changes.h"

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

void import_settings(const Json& data, database::Database& db) {
    const Json* settings = orl::json_member(data, "settings");
    if (!settings || !settings->is_object()) return;
    // A generic object iterates in byte order of its keys.
    for (const auto& [key, value] : settings->items()) {
        if (database::is_reserved_setting_key(key)) {
            LOG_WARN(kLogTarget, "import: setting '{}' rejected (reserved namespace)", key);
            continue;
        }
        if (database::is_setting_managed(key, db)) {
            LOG_WARN(kLogTarget, "import: setting '{}' skipped (managed by provisioning)", key);
            continue;
        }
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        // A pair checked together is checked against the document's other
        // end when it has one, so that moving a whole range is not refused
        // halfway.
        std::optional<std::string> other;
        if (auto partner = sip::checked_together(key))
            if (auto it = settings->find(std::string(*partner)); it != settings->end() && it->is_string())
                other = it->get<std::string>();
        if (auto refusal = sip::setting_refusal(key, text, db, other)) {
            LOG_WARN(kLogTarget, "import: setting '{}' skipped: {}", key, *refusal);
            continue;
        }
        if (database::settings::set_value(key, text, db)) sip::setting_written(key);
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

std::string import_configuration(const Json& data, database::Database& db) {
    const std::int64_t stored = import_contacts(data, db);
    import_softkeys(data, db);
    import_settings(data, db);
    return fmt::format("{} itens importados", stored);
}

}  // namespace commands
