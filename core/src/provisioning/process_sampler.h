#pragma once
// Memory and processor use of processes, read from procfs. The sampler
// scans every process once when it is made; after that it refreshes single
// processes, each processor figure covering the time since that process's
// previous refresh in this same sampler.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>

#include "api/provisioning_records.h"

namespace provisioning {

struct ProcessFigures {
    std::uint64_t memory_bytes = 0;  // resident set
    // 100 per fully busy logical processor, over the last interval.
    float cpu_percent = 0;
};

class ProcessSampler {
public:
    ProcessSampler();

    // Brings the entry of `pid` up to date, or drops it when the process is gone.
    void refresh(pid_t pid);
    std::optional<ProcessFigures> lookup(pid_t pid) const;

private:
    struct Entry {
        std::uint64_t process_ticks = 0;
        std::uint64_t system_ticks = 0;
        ProcessFigures figures;
    };
    std::map<pid_t, Entry> entries_;
};

// The sample the user interface gets: megabytes (bytes / 1024 / 1024) and
// the processor figure; zero for both without an entry.
api::PerfSample perf_sample(const std::optional<ProcessFigures>& figures);

}  // namespace provisioning
