#include "sip/setting_changes.h"

#include "database/settings.h"
#include "database/settings_table.h"
#include "sip/rtp_ports.h"

namespace sip {

std::optional<std::string> SettingsAfterWrite::value(std::string_view key) const {
    if (auto it = pending_.find(key); it != pending_.end()) return it->second;
    auto stored = database::settings::get_value(key, db_);
    if (!stored) return std::nullopt;
    return *stored;
}

namespace {

// The functions the rows' check and apply columns name: a row's `x` in its
// check column is check_x here, in its apply column apply_x.
constexpr SettingCheck check_none = nullptr;
constexpr SettingApply apply_none = nullptr;

// Either end, against the other as it will be stored.
std::optional<std::string> check_rtp_range(std::string_view key, const std::string& value,
                                           const SettingsAfterWrite& after) {
    const auto partner = rtp_range_partner(key);
    return rtp_port_refusal(key, value, partner ? after.value(*partner) : std::nullopt);
}

// Calls made or answered from now on bind inside the stored range.
SettingApplied apply_rtp_range(Engine& engine) {
    apply_rtp_ports(engine);
    return std::nullopt;
}

// The stored microphone and speaker are opened at once, and the writer
// hears how each was resolved.
SettingApplied apply_sound_devices(Engine& engine) { return apply_stored_devices(engine); }

// Whom the next incoming calls are taken from.
SettingApplied apply_pbx_calls_only(Engine& engine) {
    engine.stack().set_pbx_calls_only(read_setting_text(database::keys::kNetPbxCallsOnly, engine.store()) == "true");
    return std::nullopt;
}

struct KeyHandlers {
    std::string_view key;
    SettingHandlers handlers;
};

constexpr KeyHandlers kHandlers[] = {
#define SETTING(name, key, type, fallback, reader, flags, check, apply, restart) {key, {check_##check, apply_##apply}},
#include "database/settings_table.inc"
#undef SETTING
};

}  // namespace

SettingHandlers setting_handlers(std::string_view key) {
    for (const KeyHandlers& row : kHandlers)
        if (row.key == key) return row.handlers;
    return {};
}

}  // namespace sip
