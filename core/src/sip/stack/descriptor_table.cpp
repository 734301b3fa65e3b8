#include "sip/stack/descriptor_table.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {
namespace {

// The limit as a count; an unlimited one counts as more than any table.
std::size_t count_of(rlim_t limit) {
    if (limit == RLIM_INFINITY) return kMaxDescriptorTable * 16;
    return static_cast<std::size_t>(limit);
}

}  // namespace

DescriptorTable size_descriptor_table() {
    DescriptorTable out;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        out.raise_error = errno;
        out.size = FD_SETSIZE;
        (void)fd_setsize(static_cast<int>(out.size));
        return out;
    }
    out.soft_before = count_of(limit.rlim_cur);
    if (limit.rlim_cur != limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // The kernel refuses an unlimited count (and more than fs.nr_open):
        // the table's size is then all we ask for.
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            raised.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, kMaxDescriptorTable));
            if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
                out.raise_error = errno;
                raised = limit;
            }
        }
        limit = raised;
    }
    out.soft = count_of(limit.rlim_cur);
    out.size = std::min(out.soft, kMaxDescriptorTable);
    // Fails only when the memory is not there, and the loop's start then fails with it.
    (void)fd_setsize(static_cast<int>(out.size));
    return out;
}

}  // namespace sipstack
