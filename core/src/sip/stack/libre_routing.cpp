// Request routing: what reaches the stack outside the calls' sessions.
// Requests meet the application's modules before the session layer; what
// nothing took is answered as libre would have, and logged.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sip/stack/libre_text.h"
#include "sip/stack/request_screen.h"
#include "sip/stack/required_extensions.h"
#include "sip/stack/sip_udp_socket.h"
#include "sip/stack/tcp_no_delay.h"

// libre last (through libre_stack.h): its headers define macros that upset the standard library.
#include "sip/stack/libre_stack.h"

namespace sipstack {

// Requests reach the application level here, before the session layer:
// only in-dialog requests that no call's dialog takes go to the modules.
bool LibreStack::on_request(const struct sip_msg* msg, void* arg) {
    auto* self = static_cast<LibreStack*>(arg);
    set_tcp_no_delay(msg);
    if (self->udp_socket_ && self->udp_socket_->take(msg)) return true;
    if (self->refuse_malformed_start_line(msg)) return true;
    if (self->refuse_malformed_length(msg)) return true;
    if (self->refuse_incomplete(msg)) return true;
    if (self->refuse_unsupported(msg)) return true;
    if (self->calls_ && self->calls_->take_refer(msg)) return true;
    if (self->mwi_.take_unsolicited(msg)) return true;
    if (!pl_isset(&msg->to.tag)) {
        // A PBX's qualify check: what we take, and that we are here.
        // Answered without a transaction: one would keep the request and
        // its answer for 32 s over UDP (timer J) only to answer a
        // retransmission the same way, and a flood of OPTIONS would keep
        // all of its last 32 s. A retransmission is simply answered again.
        if (pl_strcmp(&msg->met, "OPTIONS")) return false;
        (void)sip_replyf(self->sip_.get(), msg, 200, "OK", "%s%sContent-Length: 0\r\n\r\n", kAllowHeader,
                         kAcceptHeader);
        return true;
    }
    if (self->presence_.refuse_foreign_notify(msg)) return true;
    if (self->mwi_.refuse_foreign_notify(msg)) return true;
    if (self->calls_ && self->calls_->take_transfer_notify(msg)) return true;
    if (self->calls_ && self->calls_->refuse_target_move(msg)) return true;
    if (self->calls_ && self->calls_->owns_dialog(msg)) return false;
    SipMessage m = describe(msg, msg->mb ? msg->mb->buf : nullptr, 0);
    m.transport = transport_type(msg->tp);
    m.src_host = host_text(&msg->src);
    m.src_port = sa_port(&msg->src);
    m.dst_host = host_text(&msg->dst);
    m.dst_port = sa_port(&msg->dst);
    for (const auto& module : self->modules_) {
        if (module.priority < kModulePriorityApplication || !module.on_rx_request) continue;
        if (module.on_rx_request(m)) return true;
    }
    return false;
}

namespace {

// RFC 3261 §25.1 token characters, which a method is made of.
bool is_token(const struct pl& text) {
    if (!pl_isset(&text)) return false;
    for (std::size_t i = 0; i < text.l; ++i) {
        const char c = text.p[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("-.!%*_+`'~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

// A request line whose method is no token is malformed: bytes before it
// (a byte-order mark, say) are not skipped but refused, as RFC 3261 §7.1
// lets nothing precede the method.
bool LibreStack::refuse_malformed_start_line(const struct sip_msg* msg) {
    if (is_token(msg->met)) return false;
    log_line(kLogWarning, fmt::format("request from {} has a malformed request line: answered 400", host_text(&msg->src)));
    (void)sip_reply(sip_.get(), msg, 400, "Bad Request");
    return true;
}

// A Content-Length that is no count makes the request malformed (RFC 3261
// §20.14); over UDP the socket has answered it already.
bool LibreStack::refuse_malformed_length(const struct sip_msg* msg) {
    if (!has_malformed_content_length(*msg)) return false;
    log_line(kLogWarning, fmt::format("{} from {} has a malformed Content-Length '{}': answered 400",
                                      pl_text(msg->met), host_text(&msg->src), pl_text(msg->clen)));
    if (pl_strcmp(&msg->met, "ACK")) (void)sip_reply(sip_.get(), msg, 400, "Bad Request");
    return true;
}

// The transports screen what peers send on connections of their own
// (request_screen.h); what comes on a connection we opened is parsed by
// libre alone, which lets a request without Call-ID, From, To or CSeq, or
// with a CSeq of another method, through. Those are answered 400 here.
bool LibreStack::refuse_incomplete(const struct sip_msg* msg) {
    std::string missing;
    for (const auto& [present, name] : {std::pair{pl_isset(&msg->callid), "Call-ID"}, std::pair{pl_isset(&msg->from.auri), "From"},
                                        std::pair{pl_isset(&msg->to.auri), "To"}, std::pair{pl_isset(&msg->cseq.met), "CSeq"}})
        if (!present) missing += (missing.empty() ? "" : ", ") + std::string(name);
    std::string reason;
    if (!missing.empty()) reason = fmt::format("Missing {} Header{}", missing, missing.find(',') != std::string::npos ? "s" : "");
    else if (pl_cmp(&msg->cseq.met, &msg->met) != 0 &&
             std::any_of(std::begin(kImplementedMethods), std::end(kImplementedMethods),
                         [&](const char* m) { return !pl_strcmp(&msg->met, m); }))
        reason = "CSeq Method Mismatch";
    if (reason.empty()) return false;
    log_line(kLogWarning, fmt::format("{} from {} answered 400 {}", pl_text(msg->met), host_text(&msg->src), reason));
    if (pl_strcmp(&msg->met, "ACK")) (void)sip_reply(sip_.get(), msg, 400, reason.c_str());
    return true;
}

// RFC 3261 §8.2.2.3: a request that requires an extension we lack is
// refused with 420, naming what we do not support.
bool LibreStack::refuse_unsupported(const struct sip_msg* msg) {
    const std::vector<std::string> missing = unsupported_requirements(msg);
    if (missing.empty()) return false;
    std::string list;
    for (const auto& tag : missing) list += (list.empty() ? "" : ", ") + tag;
    log_line(kLogInfo, fmt::format("{} from {} requires {}: refused with 420", pl_text(msg->met),
                                   host_text(&msg->src), list));
    (void)sip_treplyf(nullptr, nullptr, sip_.get(), msg, false, 420, "Bad Extension",
                      "Unsupported: %s\r\nContent-Length: 0\r\n\r\n", list.c_str());
    return true;
}

// Requests that no part of the stack took: answered as libre would
// have (481 to a CANCEL, 501 to anything else, nothing to an ACK), and
// noted in our log rather than on standard error.
bool LibreStack::on_leftover_request(const struct sip_msg* msg, void* arg) {
    auto* self = static_cast<LibreStack*>(arg);
    self->log_line(kLogDebug, fmt::format("unhandled {} from {}:{} for {}", pl_text(msg->met),
                                          host_text(&msg->src), sa_port(&msg->src), pl_text(msg->ruri)));
    if (!pl_strcmp(&msg->met, "ACK")) return true;
    if (!pl_strcmp(&msg->met, "CANCEL")) (void)sip_reply(self->sip_.get(), msg, 481, "Transaction Does Not Exist");
    else (void)sip_reply(self->sip_.get(), msg, 501, "Not Implemented");
    return true;
}

// Responses that match no transaction: stray retransmissions, and the
// probe that hands over the UDP socket.
bool LibreStack::on_leftover_response(const struct sip_msg* msg, void* arg) {
    auto* self = static_cast<LibreStack*>(arg);
    if (self->udp_socket_ && self->udp_socket_->take(msg)) return true;
    self->log_line(kLogDebug, fmt::format("unmatched response from {}:{}: {} {} ({})", host_text(&msg->src),
                                          sa_port(&msg->src), msg->scode, pl_text(msg->reason),
                                          pl_text(msg->cseq.met)));
    return true;
}

void LibreStack::on_new_session(const struct sip_msg* msg, void* arg) {
    auto* self = static_cast<LibreStack*>(arg);
    if (self->calls_ && !self->shutting_down_) self->calls_->incoming(msg);
    else (void)sip_treply(nullptr, self->sip_.get(), msg, 480, "Temporarily Unavailable");
}

}  // namespace sipstack
