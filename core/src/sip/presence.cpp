#include "sip/presence.h"

#include <fmt/format.h>

#include "common/log.h"
#include "database/settings.h"
#include "database/settings_table.h"
#include "sip/calls.h"
#include "sip/notification_texts.h"

namespace sip {

namespace {

using sipstack::RpidActivity;

constexpr std::size_t kMaxExtensionBytes = 128;

class EngineLamps final : public sip::BlfSubscriptions {
public:
    explicit EngineLamps(Engine& engine) : engine_(engine) {}

    orl::Status subscribe_blf(const std::string& account_id, const std::string& extension) override {
        auto subscribed = sip::subscribe_blf(engine_, account_id, extension);
        if (!subscribed) return subscribed.error();
        return {};
    }

    orl::Status unsubscribe_blf(const std::string& extension) override { return sip::unsubscribe_blf(engine_, extension); }

private:
    Engine& engine_;
};

}  // namespace

PresenceStatus presence_status_for(std::string_view status) {
    if (status == "available") return {true, RpidActivity::Unknown, "Available"};
    if (status == "busy") return {true, RpidActivity::Busy, "Busy"};
    if (status == "away") return {true, RpidActivity::Away, "Away"};
    if (status == "meeting") return {true, RpidActivity::Busy, "In a Meeting"};
    if (status == "dnd") return {false, RpidActivity::Busy, "Do Not Disturb"};
    if (status == "vacation") return {false, RpidActivity::Away, "On Vacation"};
    if (status == "offline") return {false, RpidActivity::Unknown, "Offline"};
    return {true, RpidActivity::Unknown, "Available"};
}

bool is_valid_blf_extension(std::string_view extension) {
    if (extension.empty() || extension.size() > kMaxExtensionBytes) return false;
    for (const char c : extension) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '%' && c != '+' && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

std::string blf_status_text(const sipstack::LampInfo& info) {
    switch (info.dialog) {
        case sipstack::LampDialogState::Ringing: return "ringing";
        case sipstack::LampDialogState::Busy: return "busy";
        // No call up or ringing: the lamp of a reachable colleague.
        case sipstack::LampDialogState::Idle: return "online";
        case sipstack::LampDialogState::None: break;
    }
    if (info.activity == RpidActivity::Busy) return "busy";
    if (info.activity == RpidActivity::Away) return "away";
    switch (info.status) {
        case sipstack::LampStatus::Online: return "online";
        case sipstack::LampStatus::Offline: return "offline";
        case sipstack::LampStatus::Unknown: break;
    }
    return "unknown";
}

orl::Result<std::string> subscribe_blf(Engine& engine, const std::string& account_id, const std::string& extension,
                                       std::string_view mode) {
    if (mode != "auto" && mode != "dialog" && mode != "presence")
        return orl::Error(SipError::invalid(fmt::format("lamp mode '{}' is unknown", mode)));
    // Callers such as the contact commands pass stored fields unchecked; an
    // extension is never let near the URI unless it can only be a user part.
    if (!is_valid_blf_extension(extension))
        return orl::Error(SipError::invalid("extension contains invalid characters"));
    if (auto started = start_stack(engine); !started) return started.error();
    auto account = lookup_account(engine, account_id);
    if (!account) return account.error();

    sipstack::LampConfig config;
    config.uri = to_c_string(fmt::format("sip:{}@{}", extension, account->second));
    config.subscribe = true;
    // What PBX busy-lamp keys publish; presence when the PBX has none,
    // unless the lamp is held to one of them.
    config.subscribe_dlg_event = mode != "presence";
    config.presence_fallback = mode == "auto";
    const auto added = engine.stack().add_lamp(config);
    if (!added) return orl::Error(SipError::native(added.error().status));
    const int lamp_id = *added;

    // A second subscription of the extension takes its place in the map; the
    // first lamp stays in the stack.
    engine.lamp_ids().with([&](auto& ids) { ids[extension] = lamp_id; });
    return extension;
}

orl::Status unsubscribe_blf(Engine& engine, const std::string& extension) {
    const std::optional<std::int32_t> lamp_id = engine.lamp_ids().with([&](auto& ids) -> std::optional<std::int32_t> {
        auto it = ids.find(extension);
        if (it == ids.end()) return std::nullopt;
        const std::int32_t id = it->second;
        ids.erase(it);
        return id;
    });
    if (!lamp_id) return orl::Error(SipError::invalid(fmt::format("buddy {} not found", extension)));
    if (auto s = engine.stack().remove_lamp(*lamp_id); s != sipstack::kSuccess) return orl::Error(SipError::native(s));
    return {};
}

orl::Result<std::string> pickup_blf(Engine& engine, const std::string& extension) {
    const std::optional<std::int32_t> lamp_id = engine.lamp_ids().with([&](auto& ids) -> std::optional<std::int32_t> {
        auto it = ids.find(extension);
        if (it == ids.end()) return std::nullopt;
        return it->second;
    });
    if (!lamp_id) return orl::Error(SipError::invalid(fmt::format("buddy {} not found", extension)));
    const auto read = engine.stack().lamp_info(*lamp_id);
    if (!read) return orl::Error(SipError::native(read.error().status));
    const sipstack::LampInfo& info = *read;
    // A lamp that stopped ringing has no call left to take; dialling the
    // prefix then would reach whatever the PBX does with an idle extension.
    if (info.dialog != sipstack::LampDialogState::Ringing)
        return orl::Error(SipError::invalid(fmt::format("no call is ringing at {}", extension)));
    const std::optional<std::string> account_id = engine.accounts().account_of(info.acc_id);
    const std::optional<AccountEntry> account = account_id ? engine.accounts().find(*account_id) : std::nullopt;
    if (!account) return orl::Error(SipError::account_not_found(account_id.value_or("")));
    if (!account->pickup_prefix.empty()) {
        // Built here, as the lamp's own URI is: a prefix and a lamp name are
        // no number the dial checks would take. '#' is no URI user character.
        std::string user;
        for (char c : account->pickup_prefix) user += c == '#' ? std::string("%23") : std::string(1, c);
        return make_call(engine, *account_id, fmt::format("sip:{}{}@{}", user, extension, account->host), std::nullopt);
    }
    if (!info.pickup)
        return orl::Error(SipError::invalid(fmt::format("the PBX does not name the call ringing at {}", extension)));
    return make_call(engine, *account_id, info.uri, std::nullopt, info.pickup);
}

void on_lamp_state(Engine& engine, int lamp_id) {
    const auto read = engine.stack().lamp_info(lamp_id);
    if (!read) return;
    const sipstack::LampInfo& info = *read;
    const std::string extension = info.uri.empty() ? std::string() : sip_uri_user(info.uri);
    const std::string status = blf_status_text(info);
    LOG_INFO(kEngineTarget, "buddy state: {} -> {}", extension, status);
    std::optional<std::string> caller;
    if (info.dialog == sipstack::LampDialogState::Ringing && !info.caller.empty()) caller = to_c_string(info.caller);
    engine.emit(BlfUpdate{extension, status, caller});
}

void on_message_summary(Engine& engine, int acc_id, const sipstack::MessageSummary& summary, bool arrived) {
    const std::optional<std::string> account_id = engine.accounts().account_of(acc_id);
    if (!account_id) return;
    MessageWaiting event{*account_id, summary.waiting, summary.new_messages, summary.old_messages, summary.urgent_new,
                         summary.urgent_old};
    LOG_INFO(kEngineTarget, "message waiting: account {} {} new, {} old", *account_id, event.new_messages,
             event.old_messages);
    engine.emit(event);
    if (arrived && engine.app()) {
        const std::string language = read_setting_text(database::keys::kAppearanceLang, engine.store());
        engine.app()->notify(std::string(notification_title(Notification::Voicemail, language)),
                             voicemail_counts_text(event.new_messages, event.old_messages, language));
    }
}

orl::Status set_online_status(Engine& engine, const std::string& account_id, bool online, RpidActivity activity,
                              const std::string& note) {
    auto account = lookup_account(engine, account_id);
    if (!account) return account.error();
    sipstack::RpidElement element;
    element.activity = activity;
    element.note = to_c_string(note);
    if (auto s = engine.stack().set_own_presence(account->first, online, element); s != sipstack::kSuccess)
        return orl::Error(SipError::native(s));
    return {};
}

std::shared_ptr<sip::BlfSubscriptions> engine_blf_subscriptions(Engine& engine) {
    return std::make_shared<EngineLamps>(engine);
}

}  // namespace sip
