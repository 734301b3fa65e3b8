// Trace capture: every message on the wire is kept as it passes and
// described (the modules' hooks, the message log) once libre's handler has
// returned, before anything is reported upwards. Also libre's debug lines,
// which go to the stack's log.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "sip/stack/libre_text.h"
#include "sip/stack/request_screen.h"

// libre last (through libre_stack.h): its headers define macros that upset the standard library.
#include "sip/stack/libre_stack.h"
extern "C" {
#include "sip/stack/libre_debug.h"
}

namespace sipstack {

namespace {

int level_for_dbg(int dbg) {
    if (dbg <= DBG_ERR) return 1;
    if (dbg == DBG_WARNING) return 2;
    if (dbg == DBG_NOTICE) return 3;
    if (dbg == DBG_INFO) return 4;
    return 5;
}

bool is_response(const std::uint8_t* pkt, std::size_t len) {
    return len >= 12 && std::memcmp(pkt, "SIP/2.0 ", 8) == 0;
}

bool is_challenge(const std::uint8_t* pkt, std::size_t len) {
    return is_response(pkt, len) && (std::memcmp(pkt + 8, "401", 3) == 0 || std::memcmp(pkt + 8, "407", 3) == 0);
}

RequestKey key_of(const struct sip_msg* msg) {
    return RequestKey{pl_text(msg->callid), msg->cseq.num, pl_text(msg->cseq.met)};
}

}  // namespace

std::optional<TransportType> transport_type(enum sip_transp tp) {
    switch (tp) {
        case SIP_TRANSP_UDP: return TransportType::Udp;
        case SIP_TRANSP_TCP: return TransportType::Tcp;
        case SIP_TRANSP_TLS: return TransportType::Tls;
        default: return std::nullopt;
    }
}

namespace {

SipMessage described(MessageHead head) {
    SipMessage out;
    out.is_request = head.is_request;
    out.method = std::move(head.method);
    out.status_code = head.status_code;
    out.reason = std::move(head.reason);
    if (head.has_cseq) {
        out.cseq_number = head.cseq_number;
        out.cseq_method = std::move(head.cseq_method);
    }
    out.call_id = std::move(head.call_id);
    return out;
}

}  // namespace

SipMessage describe(const struct sip_msg* msg, const std::uint8_t* bytes, std::size_t len) {
    SipMessage out = described(head_of(*msg));
    if (len <= kMaxPrintedMessage) out.printed.assign(reinterpret_cast<const char*>(bytes), len);
    return out;
}

void LibreStack::on_trace(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst,
                     const std::uint8_t* pkt, std::size_t len, void* arg) {
    static_cast<LibreStack*>(arg)->trace(tx, tp, src, dst, pkt, len);
}

void LibreStack::trace(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst, const std::uint8_t* pkt,
           std::size_t len) {
    if (!pkt || len == 0) return;
    if (!tx && udp_socket_ && udp_socket_->is_probe(pkt, len)) return;
    if (!tx && src && connection_guard_ && (tp == SIP_TRANSP_TCP || tp == SIP_TRANSP_TLS))
        connection_guard_->delivered(*src);
    libre::Ref<struct sip_msg> parsed;
    if (!tx && udp_socket_) parsed = udp_socket_->take_parsed(pkt, len);
    std::string bytes(reinterpret_cast<const char*>(pkt), len);
    std::optional<MessageHead> sent;
    if (tx) {
        // The transports take what we supplied to an RFC 2543 request out of
        // what goes back (request_screen.h): the trace shows the wire's bytes.
        (void)remove_supplied_params(bytes);
        // A tag that an incoming call learns from our answer is learnt at
        // once (requests handled before the description may need it), and
        // the gate learns where a request went: the message is read now for
        // them. Anything else is read once it is on its way, when described.
        const auto* wire = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const bool awaits_tag = calls_ && calls_->awaits_sent_tag();
        if (awaits_tag || (gate_ && dst && !is_response(wire, bytes.size()))) {
            sent = read_plain_head(wire, bytes.size(), &sent_values_);
            if (!sent)
                if (libre::Ref<struct sip_msg> msg = decode_copy(wire, bytes.size())) sent = head_of(*msg);
            if (sent && awaits_tag) calls_->observe_sent(*sent);
        }
    }
    watch_challenges(tx, tp, dst, pkt, len, sent, parsed);
    PendingTrace& pending = pending_traces_.emplace_back();
    pending.parsed = std::move(parsed);
    pending.head = std::move(sent);
    pending.tx = tx;
    pending.tp = tp;
    if (src) pending.src = *src;
    if (dst) pending.dst = *dst;
    pending.has_src = src != nullptr;
    pending.has_dst = dst != nullptr;
    pending.bytes = std::move(bytes);
    if (!trace_timer_.running()) trace_timer_.start(0, &LibreStack::on_trace_timer, this);
}

// The gate learns where each request went as it leaves, and which
// challenge libre is about to ask credentials for as it arrives: the
// transport tells of a message right before libre handles it.
void LibreStack::watch_challenges(bool tx, enum sip_transp tp, const struct sa* dst, const std::uint8_t* pkt, std::size_t len,
                                  const std::optional<MessageHead>& sent, libre::Ref<struct sip_msg>& parsed) {
    if (!gate_) return;
    if (tx) {
        if (!dst || is_response(pkt, len)) return;
        if (sent && sent->method != "ACK")
            gate_->request_sent(RequestKey{sent->call_id, sent->cseq_number, sent->cseq_method},
                                PeerAddress{host_text(dst), sa_port(dst), transport_type(tp).value_or(TransportType::Udp)});
        return;
    }
    if (!is_challenge(pkt, len)) {
        gate_->message_arrived(std::nullopt);
        return;
    }
    if (!parsed) parsed = decode_copy(pkt, len);
    gate_->message_arrived(parsed ? std::optional<RequestKey>(key_of(parsed.get())) : std::nullopt);
}

// The last guard, under everything above: a request leaves with an answer
// to a challenge only for the PBX of the account whose credentials it is,
// at one of its addresses on the transport it goes over (the UDP socket and
// the TCP send check ask here with the address the bytes go to). libre
// keeps a session's credentials for its later requests (the ACK, a BYE, a
// redirected INVITE, a refreshed SUBSCRIBE), and a peer that moved the
// remote target, or redirected the call to another account's PBX, would
// have them sent along: elsewhere they leave without those lines, which
// nobody but the account's PBX could use anyway.
std::optional<std::string> LibreStack::without_foreign_credentials(const struct sa& dst, TransportType transport,
                                                                   const std::uint8_t* bytes, std::size_t len) {
    if (!gate_ || is_response(bytes, len)) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes), len);
    // A connection carries other things too (keep-alives, a DNS answer's
    // TCP fallback): only a SIP request has credentials to strip.
    const std::string_view start_line = text.substr(0, text.find("\r\n"));
    if (start_line.size() < 8 || start_line.substr(start_line.size() - 8) != " SIP/2.0") return std::nullopt;
    std::size_t head_end = text.find("\r\n\r\n");
    if (head_end == std::string_view::npos) head_end = text.size();
    const auto is_credentials = [](std::string_view line) {
        std::string name(line.substr(0, line.find(':')));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        return name == "authorization" || name == "proxy-authorization";
    };
    const PeerAddress to{host_text(&dst), sa_port(&dst), transport};
    // Whose digest the line carries, by its user name and realm: an answer
    // we cannot read is nobody's to send.
    const auto for_destination = [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        const std::string value(line.substr(colon + 1));
        struct pl pl;
        pl_set_str(&pl, value.c_str());
        struct httpauth_digest_resp resp;
        if (httpauth_digest_response_decode(&resp, &pl)) return false;
        for (int acc_id : registrations_.accounts_answering_as(pl_text(resp.username), pl_text(resp.realm)))
            if (gate_->pbx().is_pbx(acc_id, to)) return true;
        return false;
    };
    std::string kept;
    bool stripped = false;
    std::size_t at = 0;
    while (at < head_end) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos || end > head_end) end = head_end;
        const std::string_view line = text.substr(at, end - at);
        if (at > 0 && is_credentials(line) && !for_destination(line)) stripped = true;
        else kept.append(line).append("\r\n");
        at = end + 2;
    }
    if (!stripped) return std::nullopt;
    kept.append(head_end + 2 <= text.size() ? text.substr(head_end + 2) : std::string_view{});
    log_line(kLogWarning, fmt::format("{} to {}: sent without its credentials, since {} is not the PBX of the account "
                                      "they are for",
                                      text.substr(0, text.find("\r\n")), address_text(to), address_text(to)));
    return kept;
}

void LibreStack::on_trace_timer(void* arg) { static_cast<LibreStack*>(arg)->flush_traces(); }

// Describes the kept messages in the order they passed. Runs before
// anything is reported upwards, so the trace still comes before the
// events that the messages caused, and after each piece of work handed
// to the loop, so that its caller finds the trace complete.
void LibreStack::flush_traces() {
    if (flushing_traces_) return;  // a hook that reports: the running flush goes on
    flushing_traces_ = true;
    trace_timer_.cancel();
    while (!pending_traces_.empty()) {
        PendingTrace pending = std::move(pending_traces_.front());
        pending_traces_.pop_front();
        describe_trace(pending);
    }
    flushing_traces_ = false;
}

libre::Ref<struct sip_msg> LibreStack::decode_copy(const std::uint8_t* pkt, std::size_t len) {
    libre::Ref<struct mbuf> mb{mbuf_alloc(len)};
    if (!mb) return {};
    (void)mbuf_write_mem(mb.get(), pkt, len);
    mb->pos = 0;
    libre::Ref<struct sip_msg> msg;
    if (sip_msg_decode(msg.slot(), mb.get())) return {};
    return msg;
}

void LibreStack::describe_trace(PendingTrace& pending) {
    const auto* pkt = reinterpret_cast<const std::uint8_t*>(pending.bytes.data());
    const std::size_t len = pending.bytes.size();
    if (!pending.head && pending.tx) pending.head = read_plain_head(pkt, len, &sent_values_);
    if (!pending.head) {
        libre::Ref<struct sip_msg> own;
        const struct sip_msg* msg = pending.parsed.get();
        if (!msg) {
            own = decode_copy(pkt, len);
            msg = own.get();
        }
        if (!msg) return;  // keep-alive blank lines and garbage have no parsed form
        pending.head = head_of(*msg);
    }
    // The kept bytes become the printed message rather than a second copy of it.
    SipMessage m = described(std::move(*pending.head));
    m.transport = transport_type(pending.tp);
    m.src_host = host_text(pending.has_src ? &pending.src : nullptr);
    m.src_port = pending.has_src ? sa_port(&pending.src) : 0;
    m.dst_host = host_text(pending.has_dst ? &pending.dst : nullptr);
    m.dst_port = pending.has_dst ? sa_port(&pending.dst) : 0;
    log_message(m, pending.tx, sip_transp_name(pending.tp), pkt, len);
    if (len <= kMaxPrintedMessage) m.printed = std::move(pending.bytes);
    if (pending.tx) {
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
            const auto& hook = m.is_request ? it->on_tx_request : it->on_tx_response;
            if (hook) (void)hook(m);
        }
    } else {
        for (const auto& module : modules_) {
            if (module.priority >= kModulePriorityApplication) break;
            const auto& hook = m.is_request ? module.on_rx_request : module.on_rx_response;
            if (hook && hook(m)) break;
        }
    }
}

void LibreStack::report_traces_first(Callbacks& cb) {
    report_traces_first(cb.on_registration_state);
    report_traces_first(cb.on_call_state);
    report_traces_first(cb.on_incoming_call);
    report_traces_first(cb.on_call_media_state);
    report_traces_first(cb.on_call_transfer_status);
    report_traces_first(cb.on_lamp_state);
}

// The message log: each message sent and received, whole, at level 4.
// It goes to the log callback directly, since libre's debug printer
// cuts its lines far shorter than a message.
void LibreStack::log_message(const SipMessage& m, bool tx, const char* transport, const std::uint8_t* bytes, std::size_t len) {
    constexpr int kMessageLevel = 4;
    if (!log_.cb || !log_.log_messages || std::max(log_.level, log_.console_level) < kMessageLevel) return;
    const std::string what = m.is_request ? "Request msg " + m.method : fmt::format("Response msg {}", m.status_code);
    const std::string line =
        fmt::format("{} {} bytes {}/cseq={} {} {} {}:{}:\n{}--end msg--", tx ? "TX" : "RX", len, what,
                    m.cseq_number.value_or(0), tx ? "to" : "from", transport ? transport : "?",
                    tx ? m.dst_host : m.src_host, tx ? m.dst_port : m.src_port,
                    std::string_view(reinterpret_cast<const char*>(bytes), len));
    log_.cb(kMessageLevel, line.data(), static_cast<int>(line.size()));
}

void LibreStack::on_dbg(int level, const char* text, std::size_t len, void* arg) {
    auto* self = static_cast<LibreStack*>(arg);
    if (self->log_.cb) self->log_.cb(level_for_dbg(level), text, static_cast<int>(len));
}

}  // namespace sipstack
