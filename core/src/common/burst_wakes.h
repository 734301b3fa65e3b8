#pragma once
// Wake-ups given at the end of a burst. A thread that hands many small pieces
// of work to another in one go (the SIP loop answering a message emits its
// trace entries and call events one by one) would wake the receiver for
// each, and the receiver, woken on the giver's CPU, would take them one at
// a time. A thread that runs such bursts installs a BurstEnd; the wake-ups
// asked for on it meanwhile are then given once each, when the burst is
// over. What was handed over stays in order: only the wake-up waits.

namespace orl {

using WakeFn = void (*)(void* receiver);

// Installed by the thread that runs the bursts, for its own use only.
class BurstEnd {
public:
    virtual ~BurstEnd() = default;
    // Asked once per burst, on the first deferred wake-up: arrange for
    // run_burst_wakes() to run on this thread once the current work is done.
    virtual void schedule() = 0;
};

// This thread's BurstEnd, or none (nullptr). Set before any wake-up is asked
// for and cleared only after run_burst_wakes().
void set_burst_end(BurstEnd* end);

// Wakes `receiver` now, or, on a thread with a BurstEnd, at the end of the
// current burst (once, however often it is asked for meanwhile).
void wake_after_burst(void* receiver, WakeFn wake);

// Gives the wake-ups deferred on this thread; its BurstEnd calls it.
void run_burst_wakes();

}  // namespace orl
