#include "common/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace logs {
namespace {

// Fixed-capacity ring: room for every record is reserved once, so appending
// never allocates more than the entry's own strings.
class LogRing {
public:
    LogRing() { slots_.resize(kLogBufferCapacity); }

    void push(LogEntry entry) {
        std::lock_guard lock(mutex_);
        slots_[(head_ + size_) % kLogBufferCapacity] = std::move(entry);
        if (size_ < kLogBufferCapacity)
            ++size_;
        else
            head_ = (head_ + 1) % kLogBufferCapacity;
    }

    std::vector<LogEntry> snapshot() const {
        std::lock_guard lock(mutex_);
        std::vector<LogEntry> out;
        out.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i) out.push_back(slots_[(head_ + i) % kLogBufferCapacity]);
        return out;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < size_; ++i) slots_[(head_ + i) % kLogBufferCapacity] = LogEntry{};
        head_ = 0;
        size_ = 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// LOG_BUFFER: created by init(), lives until the process ends.
std::atomic<LogRing*> g_log_buffer{nullptr};
std::atomic<int> g_max_level{static_cast<int>(Level::Info)};
std::mutex g_stderr_mutex;

std::uint64_t now_ms() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

}  // namespace

void init() {
    if (!g_log_buffer.load()) {
        auto ring = std::make_unique<LogRing>();
        LogRing* expected = nullptr;
        if (g_log_buffer.compare_exchange_strong(expected, ring.get())) ring.release();
    }
    set_max_level(Level::Info);
}

Level max_level() { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level), std::memory_order_relaxed); }

const char* level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "OFF";
}

void write(Level level, std::string_view target, std::string message) {
    LogEntry entry{now_ms(), level_name(level), std::string(target), std::move(message)};
    const std::string line = fmt::format("[{} {}] {}\n", entry.level, entry.target, entry.message);
    if (LogRing* ring = g_log_buffer.load()) ring->push(std::move(entry));
    // The standard-error write happens outside the ring's lock so that a slow
    // terminal never holds other threads' log calls.
    std::lock_guard lock(g_stderr_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::vector<LogEntry> snapshot_logs() {
    if (LogRing* ring = g_log_buffer.load()) return ring->snapshot();
    return {};
}

void clear_log_buffer() {
    if (LogRing* ring = g_log_buffer.load()) ring->clear();
}

Level level_from_number(std::uint32_t number) {
    switch (number) {
        case 0: return Level::Off;
        case 1: return Level::Error;
        case 2: return Level::Warn;
        case 3:
        case 4: return Level::Info;
        default: return Level::Debug;
    }
}

}  // namespace logs
