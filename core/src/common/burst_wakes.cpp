#include "common/burst_wakes.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace orl {

namespace {

struct Pending {
    void* receiver;
    WakeFn wake;
    bool operator==(const Pending&) const = default;
};

struct BurstState {
    BurstEnd* end = nullptr;
    std::vector<Pending> pending;
    bool scheduled = false;
};

thread_local BurstState t_burst;

}  // namespace

void set_burst_end(BurstEnd* end) {
    t_burst.end = end;
    t_burst.scheduled = false;
}

void wake_after_burst(void* receiver, WakeFn wake) {
    BurstState& state = t_burst;
    if (!state.end) {
        wake(receiver);
        return;
    }
    const Pending entry{receiver, wake};
    if (std::find(state.pending.begin(), state.pending.end(), entry) == state.pending.end())
        state.pending.push_back(entry);
    if (!std::exchange(state.scheduled, true)) state.end->schedule();
}

void run_burst_wakes() {
    BurstState& state = t_burst;
    state.scheduled = false;
    // A wake-up that hands over more is deferred to a burst of its own.
    std::vector<Pending> due;
    due.swap(state.pending);
    for (const Pending& p : due) p.wake(p.receiver);
}

}  // namespace orl
