/*
 * Ties each record's key strings to its struct members in a RecordTable specialization, then
 * explicitly instantiates the RecordCodec that the header's Codec types inherit from. A new record
 * needs its struct and Codec in the header, and its table and instantiation here.
 */
#include "api/command_records.h"

#include "api/record_table.h"

namespace api {

using logs::LogEntry;

template <>
struct RecordTable<AppInfo> {
    static constexpr const char* name = "AppInfo";
    // Entry order matters: the header promises keys in byte order, so "description" precedes
    // "name" and "version".
    static constexpr auto fields = std::tuple{
        required("description", &AppInfo::description),
        required("name", &AppInfo::name),
        required("version", &AppInfo::version),
    };
};

template <>
struct RecordTable<SystemInfo> {
    static constexpr const char* name = "SystemInfo";
    static constexpr auto fields = std::tuple{
        required("os", &SystemInfo::os),
        required("arch", &SystemInfo::arch),
        required("app_version", &SystemInfo::app_version),
    };
};

template <>
struct RecordTable<BundleResult> {
    static constexpr const char* name = "BundleResult";
    static constexpr auto fields = std::tuple{
        required("path", &BundleResult::path),
        required("bytes", &BundleResult::bytes),
        required("files", &BundleResult::files),
    };
};

template <>
struct RecordTable<LogEntry> {
    static constexpr const char* name = "LogEntry";
    // The level entry alone takes a third argument, kLogLevel; the others pass just key and
    // member.
    static constexpr auto fields = std::tuple{
        required("level", &LogEntry::level, kLogLevel),
        required("message", &LogEntry::message),
        required("target", &LogEntry::target),
        required("timestampMs", &LogEntry::timestampMs),
    };
};

// These stay below the tables, because a RecordTable specialization must be declared before
// anything instantiates it.
template struct RecordCodec<AppInfo, Crossing::ReadWritten>;
template struct RecordCodec<SystemInfo, Crossing::ReadWritten>;
template struct RecordCodec<BundleResult, Crossing::ReadWritten>;
template struct RecordCodec<LogEntry, Crossing::ReadWritten>;

}  // namespace api
