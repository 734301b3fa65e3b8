/*
 * Turns the kernel's running tick counters into memory and processor figures for single processes.
 * The constructor stores a baseline for the processes it can read, with a processor figure of
 * zero; refresh() reads the counters again, compares them with the stored ones and keeps the new
 * ones as the next baseline. lookup() reads only what is stored, so a current figure needs a
 * refresh() first. The map has no lock: no other call on the same sampler may overlap a refresh().
 */
#include "provisioning/process_sampler.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace provisioning {
namespace {

struct SystemTimes {
    std::uint64_t ticks = 0;  // every processor's time in every state, summed
    unsigned processors = 0;
};

std::optional<SystemTimes> read_system_times() {
    std::ifstream stat("/proc/stat");
    std::string line;
    SystemTimes times;
    bool found_total = false;
    while (std::getline(stat, line)) {
        // The processor lines lead the file, so the first other line ends the reading.
        if (!line.starts_with("cpu")) break;
        // The blank tells the total line from those of single processors, such as "cpu0", which
        // are only counted.
        if (line.starts_with("cpu ")) {
            std::istringstream fields(line.substr(4));
            // user nice system idle iowait irq softirq steal; guest time is
            // already inside user.
            std::uint64_t value = 0;
            for (int i = 0; i < 8 && fields >> value; ++i) times.ticks += value;
            found_total = true;
        } else {
            ++times.processors;
        }
    }
    if (!found_total) return std::nullopt;
    // refresh() multiplies by this count, so zero would turn every figure into zero.
    if (times.processors == 0) times.processors = 1;
    return times;
}

struct ProcessTimes {
    std::uint64_t ticks = 0;  // user and kernel time
    std::uint64_t memory_bytes = 0;
};

std::optional<ProcessTimes> read_process(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream stat(base + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    // The command name in brackets may hold blanks and brackets itself.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::vector<std::string> after;
    // Field n of the file lands at index n - 3, so 13 entries just reach field 15 at index 12.
    for (std::string field; after.size() < 13 && fields >> field;) after.push_back(field);
    if (after.size() < 13) return std::nullopt;
    ProcessTimes times;
    // Fields 14 and 15 of the file, utime and stime, counting the state (3) as the first after the name.
    times.ticks = std::stoull(after[11]) + std::stoull(after[12]);

    std::ifstream statm(base + "/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return std::nullopt;
    // statm counts pages: 2560 resident pages of 4096 bytes are 10485760 bytes.
    times.memory_bytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return times;
}

}  // namespace

ProcessSampler::ProcessSampler() {
    const auto system = read_system_times();
    std::error_code ec;
    for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = dir.path().filename().string();
        // Only the entries of /proc named by digits alone are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (auto process = read_process(pid))
            entries_[pid] = Entry{process->ticks, system ? system->ticks : 0, {process->memory_bytes, 0}};
    }
}

void ProcessSampler::refresh(pid_t pid) {
    const auto process = read_process(pid);
    const auto system = read_system_times();
    // A failed system reading drops the entry too; the next successful refresh then starts again
    // from a new baseline.
    if (!process || !system) {
        entries_.erase(pid);
        return;
    }
    auto [it, fresh] = entries_.try_emplace(pid);
    Entry& entry = it->second;
    float percent = 0;
    // A new entry has no interval to measure yet. Equal system ticks would divide by zero, and a
    // process count below the stored one, as when the pid now belongs to another process, would
    // wrap the unsigned subtraction.
    if (!fresh && system->ticks > entry.system_ticks && process->ticks >= entry.process_ticks) {
        const double process_delta = static_cast<double>(process->ticks - entry.process_ticks);
        const double system_delta = static_cast<double>(system->ticks - entry.system_ticks);
        // With 8 processors, 50 process ticks out of 800 system ticks give 50 / 800 * 100 * 8 =
        // 50, half of one processor.
        percent = static_cast<float>(process_delta / system_delta * 100.0 * system->processors);
    }
    entry = Entry{process->ticks, system->ticks, {process->memory_bytes, percent}};
}

std::optional<ProcessFigures> ProcessSampler::lookup(pid_t pid) const {
    auto it = entries_.find(pid);
    if (it == entries_.end()) return std::nullopt;
    return it->second.figures;
}

api::PerfSample perf_sample(const std::optional<ProcessFigures>& figures) {
    if (!figures) return {};
    constexpr double kPerKiB = 1.0 / 1024.0;
    return api::PerfSample{static_cast<double>(figures->memory_bytes) * kPerKiB * kPerKiB, figures->cpu_percent};
}

}  // namespace provisioning
