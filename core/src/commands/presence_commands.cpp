/*
 * Keeps stored lamps and live subscriptions together, with the store as the lasting record.
 * Subscribing writes the row first and then asks the engine, so a lamp whose subscription fails
 * can be tried again by blf_resubscribe_all, which reads the rows back. Unsubscribing deletes the
 * rows before it ends the subscription. In these three, engine failures are logged and the command
 * still succeeds, while a failed listing or a failed store of the lamp is returned. Pickup and
 * status publishing have nothing to fall back on and return an error without an engine.
 */
#include "commands/presence_commands.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "api/store_records.h"
#include "api/vocabularies.h"
#include "commands/registry.h"
#include "database/database.h"
#include "common/log.h"
#include "sip/presence.h"
#include "commands/engine_lookup.h"

namespace commands {

namespace {

// Turns a missing engine into an ordinary error, so both callers log it just like a refused
// subscription and go on.
orl::Result<std::string> subscribe(sip::Engine* engine, const std::string& account_id, const std::string& extension,
                                   const std::string& mode) {
    if (!engine) return orl::Error(sip::SipError::not_initialized());
    return sip::subscribe_blf(*engine, account_id, extension, mode);
}

}  // namespace

orl::Status blf_subscribe(sip::Engine* engine, const std::string& account_id, const std::string& extension,
                          const std::optional<std::string>& label, database::Database& db,
                          const std::optional<std::string>& mode) {
    if (!sip::is_valid_blf_extension(extension)) return orl::make_error("extension contains invalid characters");
    // The default is filled in before the check, so the stored row always holds a known mode word,
    // which a later resubscribe passes on as it is.
    const std::string lamp_mode = mode.value_or("auto");
    if (!api::in_vocabulary(api::kLampMode, lamp_mode))
        return orl::make_error(fmt::format("lamp mode '{}' is unknown", lamp_mode));
    database::BlfEntry entry;
    // The id is built from the pair, so subscribing the same lamp again names the same row:
    // account "a1" with extension "200" gives "a1_200" each time.
    entry.id = account_id + "_" + extension;
    entry.account_id = account_id;
    entry.extension = extension;
    entry.label = label;
    entry.position = 0;
    entry.is_active = true;
    entry.mode = lamp_mode;
    // A failed store ends the command here, before the engine is touched, so no subscription is
    // made for a lamp that was not saved.
    if (auto stored = database::upsert_blf_entry(entry, db); !stored) return stored;
    // A lamp subscribed again (another mode) replaces the one it had, but
    // only once the new one is made: a refused subscription would otherwise
    // leave the lamp dark until the next resubscribe.
    const std::optional<std::int32_t> previous =
        engine ? engine->lamp_ids().with([&](auto& ids) -> std::optional<std::int32_t> {
            // The lamp ids are keyed by extension alone. The id is copied out now, before the new
            // subscription is made, because it is needed afterwards to remove the old lamp.
            auto it = ids.find(extension);
            if (it == ids.end()) return std::nullopt;
            return it->second;
        })
               : std::nullopt;
    // On failure the earlier lamp stays subscribed, although the row already holds the new mode;
    // the next blf_resubscribe_all then tries that mode.
    if (auto subscribed = subscribe(engine, account_id, extension, lamp_mode); !subscribed) {
        LOG_WARN(kPresenceLogTarget, "BLF subscribe for {} failed (saved anyway): {}", extension,
                 subscribed.message());
    } else if (previous) {
        // The engine cannot be null here, since a previous id is only found through one. A failed
        // removal is logged and does not undo the new subscription.
        if (auto s = engine->stack().remove_lamp(*previous); s != sipstack::kSuccess)
            LOG_WARN(kPresenceLogTarget, "BLF unsubscribe for {} failed: {}", extension,
                     sip::SipError::native(s).display());
    }
    return {};
}

orl::Status blf_unsubscribe(sip::Engine* engine, const std::string& extension, database::Database& db) {
    // Lists the lamps of all accounts, because the command names only an extension: "200" stored
    // under two accounts loses both rows.
    auto entries = database::list_blf_entries(std::nullopt, db);
    if (!entries) return entries.error();
    for (const auto& entry : *entries)
        if (entry.extension == extension) (void)database::delete_blf_entry(entry.id, db);
    // Without an engine the rows are still deleted; the not-initialized error is only logged, and
    // the command succeeds.
    orl::Status ended = engine ? sip::unsubscribe_blf(*engine, extension)
                               : orl::Status(orl::Error(sip::SipError::not_initialized()));
    if (!ended) LOG_WARN(kPresenceLogTarget, "BLF unsubscribe for {} failed: {}", extension, ended.message());
    return {};
}

orl::Status blf_resubscribe_all(sip::Engine* engine, database::Database& db) {
    auto entries = database::list_blf_entries(std::nullopt, db);
    if (!entries) return entries.error();
    for (const auto& entry : *entries) {
        // Inactive lamps are passed over, and one failed lamp does not stop those after it. Rows
        // are not rewritten, and no earlier lamp is removed here.
        if (!entry.is_active) continue;
        if (auto subscribed = subscribe(engine, entry.account_id, entry.extension, entry.mode); !subscribed)
            LOG_WARN(kPresenceLogTarget, "BLF re-subscribe for {} failed: {}", entry.extension,
                     subscribed.message());
    }
    return {};
}

orl::Result<std::vector<database::BlfEntry>> blf_list(const std::optional<std::string>& account_id,
                                                      database::Database& db) {
    return database::list_blf_entries(account_id, db);
}

orl::Status set_presence_status(sip::Engine* engine, const std::string& account_id, const std::string& status) {
    if (!engine) return orl::Error(sip::SipError::not_initialized());
    // The status word is looked up as a row of online flag, activity and note, and these three are
    // what gets published.
    const sip::PresenceStatus row = sip::presence_status_for(status);
    return sip::set_online_status(*engine, account_id, row.online, row.activity, row.note);
}

void register_presence_commands(api::CommandSurface& surface) {
    surface.add_sync("blf_subscribe", {"accountId", "extension", "label", "mode"},
                     [](std::string account_id, std::string extension, std::optional<std::string> label,
                        std::optional<std::string> mode) {
                         return blf_subscribe(engine_if_made(), account_id, extension, label, database::instance(), mode);
                     });
    surface.add_sync("blf_unsubscribe", {"extension"},
                     [](std::string extension) { return blf_unsubscribe(engine_if_made(), extension, database::instance()); });
    surface.add_sync("blf_resubscribe_all", {}, []() { return blf_resubscribe_all(engine_if_made(), database::instance()); });
    // The engine is looked up inside the lambda, at each call, so commands registered before the
    // engine is made find it later.
    surface.add_sync("blf_pickup", {"extension"}, [](std::string extension) -> orl::Result<std::string> {
        sip::Engine* engine = engine_if_made();
        if (!engine) return orl::Error(sip::SipError::not_initialized());
        return sip::pickup_blf(*engine, extension);
    });
    surface.add_sync("blf_list", {"accountId"},
                     [](std::optional<std::string> account_id) { return blf_list(account_id, database::instance()); });
    surface.add_sync("set_presence_status", {"accountId", "status"}, [](std::string account_id, std::string status) {
        return set_presence_status(engine_if_made(), account_id, status);
    });
}

}  // namespace commands
