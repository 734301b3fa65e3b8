#pragma once
// The tests' one way to wait for something another thread or process does:
// until a condition holds, within a bound, and a failure that says what
// was awaited and for how long. A test never sleeps a fixed time for
// something to happen; it names the condition and the longest a loaded
// machine may take for it.
//
//   EXPECT_TRUE(wait_until("the registrar's 200", 10s, [&] { return registered(); }));
//
// Two forms: one asks the condition every `step` (for what nobody
// announces: a log file, a process's exit, a port), the other each time a
// condition variable is notified (for state under a lock whose writers
// announce it).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace testsupport {

// The failure of a wait that ran out.
inline ::testing::AssertionResult wait_timed_out(std::string_view what, std::chrono::milliseconds bound) {
    return ::testing::AssertionFailure() << "gave up waiting for " << what << " after " << bound.count() << " ms";
}

// Asks `done` every `step` until it holds or `bound` has passed, and once
// more at the bound, so a condition met during the last step still counts.
template <class Done>
::testing::AssertionResult wait_until(std::string_view what, std::chrono::milliseconds bound, Done&& done,
                                      std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) return ::testing::AssertionSuccess();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return wait_timed_out(what, bound);
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    }
}

// Asks `done` under `lock` each time `changed` is notified, until it holds
// or `bound` has passed. `lock` holds the state's mutex.
template <class Lock, class Done>
::testing::AssertionResult wait_until(std::string_view what, std::chrono::milliseconds bound, Lock& lock,
                                      std::condition_variable& changed, Done&& done) {
    if (changed.wait_for(lock, bound, std::forward<Done>(done))) return ::testing::AssertionSuccess();
    return wait_timed_out(what, bound);
}

}  // namespace testsupport
