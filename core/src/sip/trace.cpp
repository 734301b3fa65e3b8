#include "sip/trace.h"

#include <chrono>

#include "sip/redaction.h"
#include "sip/utf8.h"

namespace sip {

namespace {

std::optional<std::string> non_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return utf8_lossy(text);
}

std::optional<std::uint16_t> positive_port(int port) {
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void describe_sip_message(const sipstack::SipMessage& m, SipTraceEntry& e) {
    e.raw = m.printed.empty() ? std::string() : redact_auth_headers(utf8_lossy(m.printed));
    if (m.cseq_number) {
        e.cseqNumber = *m.cseq_number;
        e.cseqMethod = non_empty(m.cseq_method);
    }
    if (m.is_request) {
        e.kind = "request";
        e.method = non_empty(m.method);
    } else {
        e.kind = "response";
        e.statusCode = m.status_code;
        e.reason = non_empty(m.reason);
    }
}

void record_and_emit(SipTraceEntry entry, Engine& engine) {
    // The ring keeps every entry; the event is only written for a listener.
    if (engine.listened("sip:trace")) engine.emit(entry);
    engine.trace().record(std::move(entry));
}

std::optional<std::string> transport_name(const sipstack::SipMessage& m) {
    if (!m.transport) return std::nullopt;
    return std::string(sipstack::transport_type_name(*m.transport));
}

}  // namespace

std::vector<SipTraceEntry> settled_trace_snapshot(Engine& engine) {
    if (engine.started()) engine.stack().settle_trace();
    return engine.trace().snapshot();
}

void clear_settled_trace_buffer(Engine& engine) {
    if (engine.started()) engine.stack().settle_trace();
    engine.trace().clear();
}

SipTraceEntry rx_trace_entry(const sipstack::SipMessage& m) {
    SipTraceEntry e;
    e.callId = non_empty(m.call_id);
    e.transport = transport_name(m);
    e.srcHost = non_empty(m.src_host);
    e.srcPort = positive_port(m.src_port);
    e.dstHost = non_empty(m.dst_host);
    e.dstPort = positive_port(m.dst_port);
    describe_sip_message(m, e);
    e.timestampMs = now_ms();
    e.direction = "rx";
    return e;
}

SipTraceEntry tx_trace_entry(const sipstack::SipMessage& m) {
    SipTraceEntry e;
    e.callId = non_empty(m.call_id);
    e.srcHost = non_empty(m.src_host);
    e.srcPort = positive_port(m.src_port);
    e.dstHost = non_empty(m.dst_host);
    e.dstPort = positive_port(m.dst_port);
    e.transport = transport_name(m);
    describe_sip_message(m, e);
    e.timestampMs = now_ms();
    e.direction = "tx";
    return e;
}

void trace_rx_message(const sipstack::SipMessage& m, Engine& engine) { record_and_emit(rx_trace_entry(m), engine); }

void trace_tx_message(const sipstack::SipMessage& m, Engine& engine) { record_and_emit(tx_trace_entry(m), engine); }

orl::Status register_trace_module(Engine& engine) {
    sipstack::Module module;
    module.name = "mod-orlentic-trace";
    module.priority = 1;
    module.id = -1;
    auto rx = [&engine](const sipstack::SipMessage& m) {
        trace_rx_message(m, engine);
        return false;
    };
    auto tx = [&engine](const sipstack::SipMessage& m) {
        trace_tx_message(m, engine);
        return sipstack::kSuccess;
    };
    module.on_rx_request = rx;
    module.on_rx_response = rx;
    module.on_tx_request = tx;
    module.on_tx_response = tx;
    if (auto s = engine.stack().register_module(module); s != sipstack::kSuccess) return orl::Error(SipError::native(s));
    return {};
}

}  // namespace sip
