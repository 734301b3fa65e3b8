#pragma once
// The SIP trace's ring: the last kTraceCapacity entries an engine traced,
// oldest first, for the trace screen and the diagnostics bundle.

#include <cstddef>
#include <mutex>
#include <vector>

#include "sip/events.h"

namespace sip {

inline constexpr std::size_t kTraceCapacity = 500;

class TraceRing {
public:
    void record(SipTraceEntry entry);
    std::vector<SipTraceEntry> snapshot() const;
    // Gives the slots' memory back as well.
    void clear();

private:
    // Entries are copied into slots that stay, each keeping its strings'
    // room: a ring that took each new entry's own strings would scatter its
    // long-lived text over the heap as the oldest entries go, and the SIP
    // thread's arena would keep growing with the holes between them.
    mutable std::mutex mutex_;
    std::vector<SipTraceEntry> slots_;  // grows to kTraceCapacity, then wraps
    std::size_t oldest_ = 0;
};

}  // namespace sip
