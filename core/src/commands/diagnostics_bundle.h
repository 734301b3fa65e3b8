#pragma once
// The diagnostics bundle: one zip with a description, build and process
// information, the in-memory log, the SIP trace as text and as JSON, and a
// dump with RTP statistics for each live call. Every text in it passes
// through the SIP header redaction, so no digest or SRTP key leaves in it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/codec.h"
#include "api/command_records.h"
#include "common/app_handle.h"
#include "common/log.h"
#include "common/result.h"

namespace sip {
class Engine;
}

namespace commands {

// The engine's SIP trace ring as a JSON array of entries, oldest first.
api::OJson trace_as_json(sip::Engine& engine);
// The process's engine's trace; none before the engine is made.
api::OJson process_trace_as_json();

// Where the bundle's contents come from; without an engine there are no
// calls.
struct DiagnosticsSources {
    std::function<std::vector<logs::LogEntry>()> logs = logs::snapshot_logs;
    // The trace as a JSON array of entries in their object form, oldest first.
    std::function<api::OJson()> trace = process_trace_as_json;
    std::function<std::vector<std::string>()> call_ids = [] { return std::vector<std::string>{}; };
    std::function<orl::Result<std::string>(const std::string&)> describe_call;
    std::function<orl::Result<api::OJson>(const std::string&)> call_stats;
};

// The process's log and trace, and the live calls of the process's engine.
DiagnosticsSources engine_diagnostics_sources();

std::string format_timestamp_ms(std::int64_t ms);
std::int64_t now_ms();
std::string trace_entry_label(const api::OJson& entry);

// Writes the whole bundle to a new file of mode 0600 in the path's folder and
// renames it to the path, replacing what is there (a symbolic link
// included, never what it points to); a failure leaves the path as it was.
orl::Result<api::BundleResult> diag_save_bundle(const std::string& path, const DiagnosticsSources& sources);
orl::Result<std::string> diag_default_bundle_path(orl::AppHandle& app);

}  // namespace commands
