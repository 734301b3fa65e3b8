#pragma once
// The call history: one row per ended call, written by the engine and
// listed, searched and deleted by the history commands and exports.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "database/database.h"

namespace database {

struct CallHistoryEntry {
    std::string id;
    std::optional<std::string> account_id;
    // "inbound", "outbound" or "missed".
    std::string direction;
    std::string remote_number;
    std::optional<std::string> remote_name;
    std::optional<std::string> contact_id;
    // Times are Unix epoch seconds as decimal text.
    std::optional<std::string> started_at;
    std::optional<std::string> answered_at;
    std::optional<std::string> ended_at;
    std::int64_t duration_seconds = 0;
    std::optional<std::string> sip_call_id;
    std::optional<std::string> recording_path;

    bool operator==(const CallHistoryEntry&) const = default;
};

// Newest first by started_at (compared as text; rows without it come last).
// A direction selects that direction only. A search text matches anywhere in
// remote_number or remote_name; it is not escaped, so "%" and "_" act as
// wildcards, and ASCII letters match in either case. limit and offset go to
// SQLite unchanged: a negative limit means no limit.
orl::Result<std::vector<CallHistoryEntry>> list_call_history(const std::optional<std::string>& direction,
                                                             const std::optional<std::string>& search,
                                                             std::int64_t limit, std::int64_t offset,
                                                             Database& db);

// An id without a row succeeds.
orl::Status delete_call_history_entry(std::string_view id, Database& db);

orl::Status delete_all_call_history(Database& db);

// A plain insert: an id that exists already fails with SQLite's
// unique-constraint message and writes nothing.
orl::Status insert_call_history(const CallHistoryEntry& entry, Database& db);
// The same on a connection already locked (a write handed to the store's writer).
orl::Status insert_call_history(const CallHistoryEntry& entry, const Connection& connection);

// Points the row at another recording file (a stereo merge that finished
// after the row was written); an id without a row succeeds.
orl::Status set_call_history_recording_path(std::string_view id, const std::optional<std::string>& path,
                                            Database& db);

}  // namespace database
