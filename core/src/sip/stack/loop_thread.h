#pragma once
// The mark of a thread that runs a libre loop, and the check at the
// stack's entry points that their work runs on one. libre's reference
// counts, lists and timers belong to the thread running re_main and are not
// locked: work that reaches them from another thread corrupts them without
// a word and crashes much later, somewhere else. So, as libre's own
// re_thread_check does, the code that runs libre asks first. A debug build
// aborts at the first wrong entry; a release build logs the first one and
// counts every one, so that the tests fail on it without ending the
// program of a user.

#include <cstdint>
#include <source_location>

namespace sipstack {

// Marks the constructing thread as one that runs a libre loop, until the
// mark goes; LibreLoop holds one on its thread for as long as it runs.
class LoopThreadMark {
public:
    LoopThreadMark();
    ~LoopThreadMark();
    LoopThreadMark(const LoopThreadMark&) = delete;
    LoopThreadMark& operator=(const LoopThreadMark&) = delete;

private:
    bool outer_;
};

// Whether the calling thread runs a libre loop.
bool on_loop_thread();

// The wrong entry at `where`: aborts (debug) or logs and counts (release).
void loop_thread_fault(const std::source_location& where);

// Reports a wrong entry unless the calling thread runs a libre loop.
inline void check_loop_thread(std::source_location where = std::source_location::current()) {
    if (!on_loop_thread()) loop_thread_fault(where);
}

// The wrong entries of a release build since the last call, which starts
// the count again: the tests' check after each test.
std::uint64_t take_loop_thread_faults();

}  // namespace sipstack
