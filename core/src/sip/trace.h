#pragma once
// The SIP trace: every message the stack receives or sends becomes one
// SipTraceEntry, kept in the ring of the engine that traced it (the last
// 500) and emitted as sip:trace with the payload the engine's options write.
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

// The engine's ring with its running stack settled first, so that every
// message it has passed so far is in it (or cleared with it).
std::vector<SipTraceEntry> settled_trace_snapshot(Engine& engine);
void clear_settled_trace_buffer(Engine& engine);

// The entry of one message received or sent.
SipTraceEntry rx_trace_entry(const sipstack::SipMessage& message);
SipTraceEntry tx_trace_entry(const sipstack::SipMessage& message);
// The entry recorded in the engine's ring and emitted through the engine.
void trace_rx_message(const sipstack::SipMessage& message, Engine& engine);
void trace_tx_message(const sipstack::SipMessage& message, Engine& engine);

// "mod-orlentic-trace" at priority 1.
orl::Status register_trace_module(Engine& engine);

}  // namespace sip
