#pragma once
// The crash event of a fatal error. The process is gone before a network
// post could leave, so the event is written to a spool file in the data
// folder and sent by the analytics client at the next start. The tracking
// itself is no concern of the failing code: it reaches the spool through
// the hook of common's fatal stop.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

inline constexpr const char* kCrashEventName = "app_crash";
inline constexpr const char* kNonStringFailure = "non-string failure payload";

// The first word of a failure message: up to the first Unicode white space,
// "(" or ":", at most 64 characters (never cut inside a character).
std::string crash_class(std::string_view message);

// {class, location} in that order.
nlohmann::ordered_json crash_properties(std::string_view message, std::string_view location);

// Appends one event (one JSON line) to the spool; async-signal safety is not
// needed, but it must not allocate much or throw: failures are ignored.
void spool_crash_event(const std::filesystem::path& spool, const nlohmann::ordered_json& properties) noexcept;

// Reads and removes the spooled events; unreadable lines are dropped.
std::vector<nlohmann::ordered_json> take_spooled_crash_events(const std::filesystem::path& spool);

std::filesystem::path crash_spool_path(const std::filesystem::path& data_dir);

// Where a failure that escaped as an exception was raised is not known.
inline constexpr const char* kUnknownLocation = "unknown:0";

// From now on every fatal stop, and every exception that nothing caught,
// writes its crash event to the spool before the process ends as it would
// without: the fatal stop's text and status, the runtime's own handling of
// the exception. The last step of setup, called once.
void install_crash_reporting(const std::filesystem::path& spool);

}  // namespace shell
