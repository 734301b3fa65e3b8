#include "sip/stack/loop_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/fatal_stop.h"
#include "common/log.h"

namespace sipstack {

namespace {

thread_local bool t_runs_loop = false;
// Counted, not kept: the check must stay a thread-local read on every
// entry, and the count is all the tests need.
std::atomic<std::uint64_t> g_faults{0};
std::atomic<bool> g_logged{false};

}  // namespace

LoopThreadMark::LoopThreadMark() : outer_(t_runs_loop) { t_runs_loop = true; }

LoopThreadMark::~LoopThreadMark() { t_runs_loop = outer_; }

bool on_loop_thread() { return t_runs_loop; }

void loop_thread_fault(const std::source_location& where) {
#ifndef NDEBUG
    std::fprintf(stderr, "%s (%s) ran off the libre loop thread\n", where.function_name(),
                 orl::location_text(where).c_str());
    std::abort();
#else
    g_faults.fetch_add(1, std::memory_order_relaxed);
    // Once: a fault on a path that runs often would flood the log.
    if (!g_logged.exchange(true))
        LOG_ERROR("sip", "{} ({}) ran off the libre loop thread; later ones are not logged", where.function_name(),
                  orl::location_text(where));
#endif
}

std::uint64_t take_loop_thread_faults() { return g_faults.exchange(0); }

}  // namespace sipstack
