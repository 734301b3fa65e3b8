#pragma once
// The records of provisioning, updates and telemetry as they cross the
// command boundary. The provisioning code fills them; their JSON forms and
// key orders are fixed here.

#include <cstdint>
#include <optional>
#include <string>

#include "api/record_codec.h"

namespace api {

// What one application of a provisioning document did.
struct ImportResult {
    std::uint64_t accounts_imported = 0;
    std::uint64_t contacts_imported = 0;
    bool managed = false;
    Json features;  // the document's `features`, null without one
    std::string source;
    std::optional<std::string> url;
};

// provisioning_get_state.
struct ProvisioningState {
    bool has_config = false;
    bool managed = false;
    std::optional<std::string> url;
    std::optional<std::string> last_sync_at;
    std::optional<std::uint64_t> sync_interval_minutes;
    Json features;
    Json config;
    Json managed_settings = Json::object();
};

// updater_check.
struct UpdateInfo {
    bool available = false;
    std::optional<std::string> version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    bool critical = false;
    std::optional<std::string> min_version;
    std::string channel;
    // Whether this installation can install an update itself (a per-user
    // layout it may write to); a system-wide one is updated by its package
    // manager, so the page never asks it to install.
    bool installable = false;
};

// telemetry_get_perf.
struct PerfSample {
    double mem_mb = 0;
    float cpu_pct = 0;
};

template <> struct Codec<ImportResult> : RecordCodec<ImportResult, Crossing::ReadWritten> {};
template <> struct Codec<ProvisioningState> : RecordCodec<ProvisioningState, Crossing::ReadWritten> {};
template <> struct Codec<UpdateInfo> : RecordCodec<UpdateInfo, Crossing::ReadWritten> {};
template <> struct Codec<PerfSample> : RecordCodec<PerfSample, Crossing::ReadWritten> {};

}  // namespace api
