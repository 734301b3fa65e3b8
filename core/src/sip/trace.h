#pragma once
// The SIP trace: every message the stack receives or sends becomes one
// SipTraceEntry, kept in the process-wide ring TRACE_BUFFER (the last 500)
// and emitted as sip:trace with the payload the engine's options write.
// Credentials and keys are blanked first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "sip/engine.h"
#include "sip/events.h"
#include "sip/stack/stack.h"

namespace sip {

inline constexpr std::size_t kTraceCapacity = 500;

void record_trace_entry(const SipTraceEntry& entry);
std::vector<SipTraceEntry> trace_snapshot();
void clear_trace_buffer();
// The same with the running engine's stack settled first, so that every
// message it has passed so far is in the buffer (or cleared with it).
std::vector<SipTraceEntry> settled_trace_snapshot();
void clear_settled_trace_buffer();

// Build and record the entry of one message, and emit it through the
// engine, when one is given.
void trace_rx_message(const sipstack::SipMessage& message, Engine* engine = nullptr);
void trace_tx_message(const sipstack::SipMessage& message, Engine* engine = nullptr);

// "mod-orlentic-trace" at priority 1.
orl::Status register_trace_module(Engine& engine);

}  // namespace sip
