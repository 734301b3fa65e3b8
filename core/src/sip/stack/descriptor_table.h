#pragma once
// libre's poll loop watches a descriptor only below the size of its table,
// which it fixes at FD_SETSIZE (1,024) unless told otherwise before the
// loop's first descriptor. A process holds no more than its soft
// RLIMIT_NOFILE either, which the desktop session usually leaves at 1,024
// too: the soft limit is raised to the hard one and the table sized from it.

#include <cstddef>

namespace sipstack {

struct DescriptorTable {
    std::size_t size = 0;          // descriptors below this the loop can watch
    std::size_t soft_before = 0;   // the process's soft limit as it was
    std::size_t soft = 0;          // and as it is now
    int raise_error = 0;           // why the soft limit could not be raised, 0 when it was (or needed no raising)
};

// The largest table: 36 bytes a slot, allocated and cleared whole.
inline constexpr std::size_t kMaxDescriptorTable = 65536;

// On the loop's thread, after libre_init() and before anything else of libre.
DescriptorTable size_descriptor_table();

}  // namespace sipstack
