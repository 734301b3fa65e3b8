#pragma once
// What the engine does about a setting written while it runs: the checks a
// value must pass before it is stored, and what takes effect at once.

#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"

namespace sip {

// Why `value` may not be stored under `key`, or nothing. `other` stands in
// for the stored value of a key checked together with this one (the other
// end of the RTP range), for a writer that stores both.
std::optional<std::string> setting_refusal(std::string_view key, const std::string& value, database::Database& db,
                                           const std::optional<std::string>& other = std::nullopt);

// The key whose stored value `setting_refusal` reads beside `key`'s, if any.
std::optional<std::string_view> checked_together(std::string_view key);

// After `key` was stored: the running engine takes the new value now (the
// sound devices), or for the next call (the RTP ports, whom incoming calls
// are taken from). Without a running
// stack nothing is done; the next start reads the store.
void setting_written(std::string_view key);

}  // namespace sip
