#include "api/provisioning_records.h"

#include "api/record_table.h"

namespace api {

template <>
struct RecordTable<ImportResult> {
    static constexpr const char* name = "ImportResult";
    static constexpr auto fields = std::tuple{
        required("accountsImported", &ImportResult::accounts_imported),
        required("contactsImported", &ImportResult::contacts_imported),
        required("managed", &ImportResult::managed),
        required("features", &ImportResult::features),
        required("source", &ImportResult::source),
        optional("url", &ImportResult::url),
    };
};

template <>
struct RecordTable<ProvisioningState> {
    static constexpr const char* name = "ProvisioningState";
    static constexpr auto fields = std::tuple{
        required("hasConfig", &ProvisioningState::has_config),
        required("managed", &ProvisioningState::managed),
        optional("url", &ProvisioningState::url),
        optional("lastSyncAt", &ProvisioningState::last_sync_at),
        optional("syncIntervalMinutes", &ProvisioningState::sync_interval_minutes),
        required("features", &ProvisioningState::features),
        required("config", &ProvisioningState::config),
        required("managedSettings", &ProvisioningState::managed_settings),
    };
};

template <>
struct RecordTable<UpdateInfo> {
    static constexpr const char* name = "UpdateInfo";
    static constexpr auto fields = std::tuple{
        required("available", &UpdateInfo::available),
        optional("version", &UpdateInfo::version),
        required("current_version", &UpdateInfo::current_version),
        optional("notes", &UpdateInfo::notes),
        optional("date", &UpdateInfo::date),
        required("critical", &UpdateInfo::critical),
        optional("min_version", &UpdateInfo::min_version),
        required("channel", &UpdateInfo::channel, kUpdateChannel),
        required("installable", &UpdateInfo::installable),
    };
};

template <>
struct RecordTable<PerfSample> {
    static constexpr const char* name = "PerfSample";
    static constexpr auto fields = std::tuple{
        required("mem_mb", &PerfSample::mem_mb),
        required("cpu_pct", &PerfSample::cpu_pct),
    };
};

template struct RecordCodec<ImportResult, Crossing::ReadWritten>;
template struct RecordCodec<ProvisioningState, Crossing::ReadWritten>;
template struct RecordCodec<UpdateInfo, Crossing::ReadWritten>;
template struct RecordCodec<PerfSample, Crossing::ReadWritten>;

}  // namespace api
