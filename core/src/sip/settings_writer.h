#pragma once
// The one way a setting is written for someone else: the settings command,
// the configuration import and a provisioning document each hand their
// values here, and each write runs the same steps, in this order: the
// reserved "prov." namespace, the keys the stored provisioning document
// pins (for all but provisioning itself), the row's check, the store, and
// the row's apply on the running engine, whose result the write answers.
// The provisioning code's own "prov." keys do not come this way.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "database/database.h"
#include "sip/engine.h"
#include "sip/setting_changes.h"

namespace sip {

// Who writes: each names what it may not write and words its own log lines.
enum class SettingOrigin {
    User,          // set_setting
    Import,        // import_data
    Provisioning,  // a document's managed_settings, which pins them
};

// Why a write stored nothing, by the step that refused it.
struct SettingRefusal {
    enum class Kind {
        Reserved,   // "setting key '{}' is reserved"
        Managed,    // "setting '{}' is managed by provisioning"
        NoText,     // the writer had no text for the key (a value of no setting's type)
        Check,      // the row's check, with its text
        Store,      // the store's error text
    };
    Kind kind;
    std::string text;
};

using SettingWritten = orl::Result<SettingApplied, SettingRefusal>;

struct SettingWrite {
    std::string key;
    std::optional<std::string> value;  // none: a value no setting holds, refused after the namespace guards
};

// Writes one key. `running` is the engine the apply acts on; without one,
// or while its stack is down, nothing is applied and the write answers
// nothing: the next start reads the store.
SettingWritten write_setting(std::string_view key, const std::string& value, SettingOrigin origin,
                             database::Database& db, Engine* running);

// Writes several distinct keys, answering for each in the order given. Each
// is checked against the values the others will leave in the store: one the
// batch carries when that one is stored too, else the stored one; a check
// refused settles what the others are checked against again, until every
// value left is checked against those left beside it. Each row's apply runs
// once, after the last store.
std::vector<SettingWritten> write_settings(const std::vector<SettingWrite>& writes, SettingOrigin origin,
                                           database::Database& db, Engine* running);

}  // namespace sip
