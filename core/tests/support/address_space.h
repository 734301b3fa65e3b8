#pragma once
// Leaves this process's address space a few MiB above what it uses now:
// room for small allocations, not for a thread's stack or a large work area.
// For tests of what the program does when memory runs out; run it in a child
// process only.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

inline bool cap_address_space_near_current_use() {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (4u << 20);
    const rlimit rl{limit, limit};
    return ::setrlimit(RLIMIT_AS, &rl) == 0;
}

}  // namespace testsupport
