#pragma once
// The process-wide log: every record is kept in a ring of the last 2000
// entries (for the log view and the diagnostics bundle) and written as one
// line to standard error. There is no log file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace logs {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct LogEntry {
    std::uint64_t timestampMs = 0;
    std::string level;
    std::string target;
    std::string message;
};

inline constexpr std::size_t kLogBufferCapacity = 2000;

// Creates LOG_BUFFER (once) and sets the process level to Info.
void init();

Level max_level();
void set_max_level(Level level);
inline bool enabled(Level level) {
    return level != Level::Off && static_cast<int>(level) <= static_cast<int>(max_level());
}

const char* level_name(Level level);

// Records one entry; callers check enabled() first so that disabled records
// are never formatted (the LOG_* macros do).
void write(Level level, std::string_view target, std::string message);

std::vector<LogEntry> snapshot_logs();
void clear_log_buffer();

// The level that set_log_level's numeric argument selects.
Level level_from_number(std::uint32_t number);

}  // namespace logs

#define ORL_LOG(level, target, ...)                                         \
    do {                                                                    \
        if (::logs::enabled(level))                                         \
            ::logs::write(level, target, ::fmt::format(__VA_ARGS__));       \
    } while (0)

#define LOG_ERROR(target, ...) ORL_LOG(::logs::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) ORL_LOG(::logs::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) ORL_LOG(::logs::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) ORL_LOG(::logs::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) ORL_LOG(::logs::Level::Trace, target, __VA_ARGS__)
