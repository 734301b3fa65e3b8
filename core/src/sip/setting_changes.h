#pragma once
// What the engine does about a setting written while it runs: the check a
// value must pass before it is stored and what takes effect at once, as the
// functions the rows of database/settings_table.inc name in their check and
// apply columns.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "sip/audio_devices.h"
#include "sip/engine.h"

namespace sip {

// The store as a write will leave it: the values the write is still to
// store over the stored ones. A check reads the other keys through it, so
// that a pair checked together (the RTP range) is checked against the value
// that will stand beside it, whoever writes and whatever else they write.
class SettingsAfterWrite {
public:
    SettingsAfterWrite(database::Database& db, const std::map<std::string, std::string, std::less<>>& pending)
        : db_(db), pending_(pending) {}

    // The text `key` will hold; none while it has no row (a failed read
    // counts as none, as for the readers, which take the default then).
    std::optional<std::string> value(std::string_view key) const;

private:
    database::Database& db_;
    const std::map<std::string, std::string, std::less<>>& pending_;
};

// What an apply hands back for the writer to answer: the sound devices as
// the engine opened them, or nothing.
using SettingApplied = std::optional<std::vector<AudioDeviceChoice>>;

// Why `value` may not be stored under `key`, or nothing.
using SettingCheck = std::optional<std::string> (*)(std::string_view key, const std::string& value,
                                                    const SettingsAfterWrite& after);
// The running engine takes what is stored now.
using SettingApply = SettingApplied (*)(Engine& engine);

struct SettingHandlers {
    SettingCheck check = nullptr;  // none: any value may be stored
    SettingApply apply = nullptr;  // none: the engine reads the store when it needs it
};

// The functions the key's row names; none for a key the table lacks.
SettingHandlers setting_handlers(std::string_view key);

}  // namespace sip
