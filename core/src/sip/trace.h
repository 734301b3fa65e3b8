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
#include "sip/stack/stack.h"

namespace sip {

inline constexpr std::size_t kTraceCapacity = 500;

struct SipTraceEntry {
    std::uint64_t timestampMs = 0;
    std::string direction;  // "rx" or "tx"
    std::string kind;       // "request" or "response"
    std::optional<std::string> method;
    std::optional<std::int32_t> statusCode;
    std::optional<std::string> reason;
    std::optional<std::uint32_t> cseqNumber;
    std::optional<std::string> cseqMethod;
    std::optional<std::string> callId;
    std::optional<std::string> transport;
    std::optional<std::string> srcHost;
    std::optional<std::uint16_t> srcPort;
    std::optional<std::string> dstHost;
    std::optional<std::uint16_t> dstPort;
    std::string raw;
};

void record_trace_entry(SipTraceEntry entry);
std::vector<SipTraceEntry> trace_snapshot();
void clear_trace_buffer();

// Build and record the entry of one message, and emit it through the
// engine, when one is given.
void trace_rx_message(const sipstack::SipMessage& message, Engine* engine = nullptr);
void trace_tx_message(const sipstack::SipMessage& message, Engine* engine = nullptr);

// "mod-orlentic-trace" at priority 1.
orl::Status register_trace_module(Engine& engine);

}  // namespace sip
