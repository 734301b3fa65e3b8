#pragma once
// The busy-lamp and presence commands: the stored lamps (blf_entries) kept in
// step with the engine's subscriptions, and the user's own status published
// to watchers. Each takes the engine (null: none yet) and the database, so
// that the registered commands pass the process's and tests their own.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "database/blf_entries.h"
#include "api/command_surface.h"
#include "sip/engine.h"

namespace commands {

inline constexpr const char* kPresenceLogTarget = "dorvani_lib::commands::presence";

// Checks the extension, stores the lamp, then subscribes it; a failed
// subscription is logged and the lamp stays stored.
// `mode`: what the lamp subscribes to ("auto" when absent, "dialog" or
// "presence"); a lamp of the extension already subscribed is replaced.
orl::Status blf_subscribe(sip::Engine* engine, const std::string& account_id, const std::string& extension,
                          const std::optional<std::string>& label, database::Database& db,
                          const std::optional<std::string>& mode = std::nullopt);

// Deletes every stored lamp of the extension, then ends its subscription; a
// failed end is logged.
orl::Status blf_unsubscribe(sip::Engine* engine, const std::string& extension,
                            database::Database& db);

// Subscribes every active stored lamp again, in the store's order.
orl::Status blf_resubscribe_all(sip::Engine* engine, database::Database& db);

// The stored lamps, of one account when given, by position.
orl::Result<std::vector<database::BlfEntry>> blf_list(const std::optional<std::string>& account_id,
                                                      database::Database& db);

// Publishes the account's presence for the status word.
orl::Status set_presence_status(sip::Engine* engine, const std::string& account_id, const std::string& status);

}  // namespace commands
