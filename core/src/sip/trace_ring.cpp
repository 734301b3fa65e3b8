#include "sip/trace_ring.h"

#include <utility>

namespace sip {

void TraceRing::record(SipTraceEntry entry) {
    std::lock_guard lock(mutex_);
    if (slots_.size() < kTraceCapacity) {
        slots_.push_back(std::move(entry));
        return;
    }
    slots_[oldest_] = std::move(entry);
    oldest_ = (oldest_ + 1) % slots_.size();
}

std::vector<SipTraceEntry> TraceRing::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<SipTraceEntry> out;
    out.reserve(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) out.push_back(slots_[(oldest_ + i) % slots_.size()]);
    return out;
}

void TraceRing::clear() {
    std::lock_guard lock(mutex_);
    std::vector<SipTraceEntry>().swap(slots_);
    oldest_ = 0;
}

}  // namespace sip
