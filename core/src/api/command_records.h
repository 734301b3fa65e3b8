#pragma once
// Records that only the commands' answers carry, with no home further down,
// and the codec of the log's entries.

#include <cstdint>
#include <string>

#include "api/record_codec.h"
#include "common/log.h"

namespace api {

// get_app_info: the program's name, version and one-line description.
struct AppInfo {
    std::string description;
    std::string name;
    std::string version;
};

// telemetry_get_system_info: the platform and the program's version.
struct SystemInfo {
    std::string os;
    std::string arch;
    std::string app_version;
};

// diag_save_bundle: where the bundle went, its size and its member count.
struct BundleResult {
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

// Keys in byte order, as the app information has always been written.
template <>
struct Codec<AppInfo> : RecordCodec<AppInfo, Crossing::ReadWritten> {};

template <>
struct Codec<SystemInfo> : RecordCodec<SystemInfo, Crossing::ReadWritten> {};

template <>
struct Codec<BundleResult> : RecordCodec<BundleResult, Crossing::ReadWritten> {};

// Keys in the order the log view expects: level, message, target, timestampMs.
template <>
struct Codec<logs::LogEntry> : RecordCodec<logs::LogEntry, Crossing::ReadWritten> {};

}  // namespace api
