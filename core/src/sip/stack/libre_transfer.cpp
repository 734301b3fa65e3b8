// Transfers, both ways: a REFER we send to the other party and the NOTIFYs
// that report on it; a REFER from a call's own peer, the call we place for
// it, and our reports to the referrer until that call is up or has failed.

#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "sip/stack/libre_text.h"
#include "sip/stack/next_hop.h"
#include "sip/stack/replaces.h"

// libre last (through libre_call.h): its headers define macros that upset the standard library.
#include "sip/stack/libre_call.h"
extern "C" {
#include "sip/stack/libre_debug.h"
}

namespace sipstack {

namespace {

constexpr std::size_t kMaxReferredBy = 1024;  // a name-addr with its parameters, generously
// How often, and how long, a transferred call looks for the answer to its
// last NOTIFY before it ends: past a non-INVITE transaction's 32 seconds
// the NOTIFY has failed and libre has let go of it.
constexpr std::uint64_t kFinalReportCheckMs = 20;
constexpr unsigned kFinalReportMaxChecks = 34'000 / kFinalReportCheckMs;

// A header value that begins with `word`, compared without regard to case.
bool begins_with(const struct pl& value, const char* word) {
    const std::size_t n = std::strlen(word);
    if (!value.p || value.l < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(value.p[i])) != word[i]) return false;
    return true;
}

// Escapes a value for a URI header (RFC 3261's hvalue): unreserved characters stay.
std::string uri_header_escape(const std::string& value) {
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || std::strchr("-_.!~*'()[]/?:+$", c)) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace

int CallHandlers::refer_send(enum sip_transp tp, const struct sa* src, const struct sa*, struct mbuf* mb, void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    return mbuf_printf(mb, "Contact: <sip:%s@%J%s>\r\n", call->account.contact_user.c_str(), src,
                       sip_transp_param(tp));
}

void CallHandlers::refer_response(int err, const struct sip_msg* msg, void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    if (call->ended || (msg && msg->scode < 200)) return;
    if (!err && msg && msg->scode < 300) return;  // accepted: the NOTIFYs tell the rest
    // A challenge is answered as the session's are: the gate decides, in
    // the credential handler, whether the REFER went to the PBX.
    if (msg && (msg->scode == 401 || msg->scode == 407) && call->refer_rounds < 2 && call->refer_auth.get() &&
        sip_auth_authenticate(call->refer_auth.get(), msg) == 0) {
        ++call->refer_rounds;
        if (call->owner->send_refer(*call) == kSuccess) return;
    }
    call->transfer_pending = false;
    const int code = msg ? msg->scode : (err == ETIMEDOUT ? 408 : 500);
    call->owner->report_transfer(*call, code, msg ? pl_text(msg->reason) : reason_for(code), true);
}

// The referrer ended the subscription (or its NOTIFYs failed): the
// placed call goes on, unreported.
void CallHandlers::referral_closed(int, const struct sip_msg*, void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    call->referral.reset();
}

// libre keeps a reference to a terminated notifier of its own until its
// last NOTIFY is answered (or has failed): ours is then the only one left.
void CallHandlers::final_report_timer(void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    if (call->ended) return;
    const bool answered = !call->final_report.get() || mem_nrefs(call->final_report.get()) <= 1;
    if (!answered && ++call->final_report_checks < kFinalReportMaxChecks) {
        call->final_report_timer.start(kFinalReportCheckMs, CallHandlers::final_report_timer, call);
        return;
    }
    call->final_report.reset();
    (void)call->owner->hangup(call->id, 0, "");
}

// A call placed for a transfer reports to the referrer as it goes; once it
// is up, the call that asked for it has done its job and ends.
void LibreCalls::follow_referral(Call& placed) {
    if (placed.referred_by < 0) return;
    Call* referrer = find(placed.referred_by);
    if (!referrer || referrer->referral_call != placed.id) {
        placed.referred_by = -1;
        return;
    }
    switch (placed.state) {
        case InviteState::Early:
            notify_referrer(*referrer, placed.last_status, placed.last_status_text, false);
            break;
        case InviteState::Confirmed:
            placed.referred_by = -1;
            notify_referrer(*referrer, 200, "OK", true);
            // The call ends once the referrer has answered that NOTIFY: a
            // BYE before it would leave the NOTIFY no dialog to arrive in,
            // and the referrer would never learn that the transfer worked.
            referrer->final_report_checks = 0;
            referrer->final_report_timer.start(0, CallHandlers::final_report_timer, referrer);
            break;
        case InviteState::Disconnected: {
            placed.referred_by = -1;
            const bool failed = placed.last_status >= 300;
            notify_referrer(*referrer, failed ? placed.last_status : 487,
                            failed ? placed.last_status_text : "Request Terminated", true);
            break;
        }
        default: break;
    }
}

void LibreCalls::notify_referrer(Call& referrer, int code, const std::string& reason, bool final) {
    if (final) referrer.referral_call = -1;
    if (!referrer.referral.get()) return;
    libre::Ref<struct mbuf> mb{mbuf_alloc(128)};
    int err = mb ? mbuf_printf(mb.get(), "SIP/2.0 %d %s\r\n", code, reason.empty() ? reason_for(code) : reason.c_str())
                 : ENOMEM;
    if (!err) {
        mb->pos = 0;
        err = sipevent_notify(referrer.referral.get(), mb.get(), final ? SIPEVENT_TERMINATED : SIPEVENT_ACTIVE,
                              SIPEVENT_NORESOURCE, 0);
    }
    if (err) dbg_printf(DBG_WARNING, "call %d: transfer report not sent (%m)\n", referrer.id, err);
    // A terminated notifier keeps itself until its last NOTIFY is answered;
    // the call watches for that answer before it ends.
    if (final) referrer.final_report = std::move(referrer.referral);
}

void LibreCalls::report_transfer(Call& call, int code, const std::string& status_text, bool final) {
    const auto& cb = ctx_.callbacks.on_call_transfer_status;
    if (!cb) return;
    bool cont = !final;
    cb(call.id, code, status_text, final, &cont);
}

bool LibreCalls::take_refer(const struct sip_msg* msg) {
    if (pl_strcmp(&msg->met, "REFER")) return false;
    // Out of a dialog a REFER would have the phone dial anybody for anybody.
    if (!pl_isset(&msg->to.tag)) {
        (void)sip_reply(ctx_.sip, msg, 403, "Forbidden");
        return true;
    }
    Call* call = nullptr;
    for (const auto& [id, c] : calls_)
        if (c->sess && sip_dialog_cmp(sipsess_dialog(c->sess.get()), msg)) call = c.get();
    if (!call) {
        (void)sip_reply(ctx_.sip, msg, 481, "Call/Transaction Does Not Exist");
        return true;
    }
    // The dialog's identifiers are no secret to whoever saw them pass: the
    // request must also come from where the call's own signalling does.
    if (host_text(&msg->src) != call->peer_host || sa_port(&msg->src) != call->peer_port ||
        call->state != InviteState::Confirmed) {
        (void)sip_reply(ctx_.sip, msg, 403, "Forbidden");
        return true;
    }
    if (!sip_dialog_rseq_valid(sipsess_dialog(call->sess.get()), msg)) {
        (void)sip_reply(ctx_.sip, msg, 500, "Server Internal Error");
        return true;
    }
    if (call->referral || call->referral_call >= 0) {
        (void)sip_reply(ctx_.sip, msg, 491, "Request Pending");
        return true;
    }
    const struct sip_hdr* refer_to = sip_msg_hdr(msg, SIP_HDR_REFER_TO);
    struct sip_addr addr;
    if (!refer_to || sip_msg_hdr_count(msg, SIP_HDR_REFER_TO) != 1 || sip_addr_decode(&addr, &refer_to->val) ||
        !pl_isset(&addr.uri.host)) {
        (void)sip_reply(ctx_.sip, msg, 400, "Bad Request");
        return true;
    }
    // Only a new call to a SIP address, carrying at most the Replaces of a
    // dialog over there.
    struct pl method;
    const bool sip_scheme = !pl_strcasecmp(&addr.uri.scheme, "sip") || !pl_strcasecmp(&addr.uri.scheme, "sips");
    const bool invite = msg_param_decode(&addr.uri.params, "method", &method) || !pl_strcasecmp(&method, "INVITE");
    std::string uri_headers = pl_text(addr.uri.headers);  // with its leading '?'
    if (!uri_headers.empty()) uri_headers.erase(0, 1);
    const std::optional<std::string> replaces = refer_to_replaces(uri_headers);
    if (!sip_scheme || !invite || !replaces) {
        (void)sip_reply(ctx_.sip, msg, 403, "Forbidden");
        return true;
    }
    // The target is read as a dialled number is: one that readers could
    // take for different hosts is no target.
    if (!read_sip_uri(pl_text(refer_to->val))) {
        (void)sip_reply(ctx_.sip, msg, 400, "Bad Request");
        return true;
    }
    // The Request-URI: the Refer-To's URI without its headers and method
    // (libre keeps each part's leading ';' or '?').
    const std::string auri = pl_text(addr.auri);
    std::string target = auri.substr(0, auri.find('?'));
    if (pl_isset(&addr.uri.params)) {
        target = auri.substr(0, static_cast<std::size_t>(addr.uri.params.p - addr.auri.p));
        std::string params = pl_text(addr.uri.params);
        std::size_t start = 0;
        while (start < params.size()) {
            std::size_t end = params.find(';', start + 1);
            if (end == std::string::npos) end = params.size();
            const std::string param = params.substr(start, end - start);
            if (!begins_with(pl{param.c_str() + 1, param.size() > 0 ? param.size() - 1 : 0}, "method")) target += param;
            start = end;
        }
    }
    struct sipevent_sock* sock = ctx_.event_socket ? ctx_.event_socket() : nullptr;
    if (call->account.contact_user.empty() && ctx_.account) {
        if (auto acc = ctx_.account(call->acc_id)) call->account = std::move(*acc);
    }
    if (!sock || call->account.contact_user.empty()) {
        (void)sip_reply(ctx_.sip, msg, 503, "Service Unavailable");
        return true;
    }
    if (int err = sipevent_accept(call->referral.slot(), sock, msg, sipsess_dialog(call->sess.get()), nullptr, 202, "Accepted", 1,
                                  60, 60, call->account.contact_user.c_str(), "message/sipfrag;version=2.0",
                                  plain_password, call->auth.get(), true, CallHandlers::referral_closed, call, nullptr)) {
        dbg_printf(DBG_WARNING, "call %d: transfer not accepted (%m)\n", call->id, err);
        (void)sip_reply(ctx_.sip, msg, 500, "Server Internal Error");
        return true;
    }
    const int referrer_id = call->id;
    notify_referrer(*call, 100, "Trying", false);
    int placed_id = -1;
    std::string headers = replaces->empty() ? std::string() : fmt::format("Replaces: {}\r\n", *replaces);
    // The target learns who sent us (RFC 3892); a value that could end the
    // header early is not passed on.
    if (const struct sip_hdr* by = sip_msg_xhdr(msg, "Referred-By")) {
        const std::string value = pl_text(by->val);
        if (!value.empty() && value.size() <= kMaxReferredBy && value.find_first_of("\r\n") == std::string::npos)
            headers += fmt::format("Referred-By: {}\r\n", value);
    }
    const Status placed = place_call(call->acc_id, target, headers, {}, &placed_id);
    // The new call's first report may have ended either call.
    Call* referrer = find(referrer_id);
    if (!referrer) return true;
    Call* new_call = placed == kSuccess ? find(placed_id) : nullptr;
    if (!new_call) {
        notify_referrer(*referrer, placed == kEInvalidUri ? 400 : 503,
                        placed == kEInvalidUri ? "Bad Request" : "Service Unavailable", true);
        return true;
    }
    referrer->referral_call = placed_id;
    new_call->referred_by = referrer_id;
    return true;
}

bool LibreCalls::take_transfer_notify(const struct sip_msg* msg) {
    if (pl_strcmp(&msg->met, "NOTIFY")) return false;
    Call* call = nullptr;
    for (const auto& [id, c] : calls_)
        if (c->sess && sip_dialog_cmp(sipsess_dialog(c->sess.get()), msg)) call = c.get();
    if (!call) return false;
    const struct sip_hdr* event = sip_msg_hdr(msg, SIP_HDR_EVENT);
    if (!event || !begins_with(event->val, "refer") || !call->transfer_pending) {
        (void)sip_reply(ctx_.sip, msg, 489, "Bad Event");
        return true;
    }
    // The body is a status line of the transfer's own call ("SIP/2.0 200 OK").
    struct pl code_pl, reason_pl;
    const char* body = msg->mb ? reinterpret_cast<const char*>(mbuf_buf(msg->mb)) : nullptr;
    const std::size_t len = msg->mb ? mbuf_get_left(msg->mb) : 0;
    if (!body || re_regex(body, len, "SIP/2.0 [0-9]+ [^\r\n]*", &code_pl, &reason_pl)) {
        (void)sip_reply(ctx_.sip, msg, 400, "Bad Request");
        return true;
    }
    (void)sip_reply(ctx_.sip, msg, 200, "OK");
    const struct sip_hdr* state = sip_msg_hdr(msg, SIP_HDR_SUBSCRIPTION_STATE);
    const int code = static_cast<int>(pl_u32(&code_pl));
    const bool final = code >= 200 || (state && begins_with(state->val, "terminated"));
    if (final) call->transfer_pending = false;
    report_transfer(*call, code, pl_text(reason_pl), final);
    return true;
}

Status LibreCalls::transfer(int call_id, const std::string& dest_uri) {
    check_loop_thread();
    Call* call = find(call_id);
    if (!call) return kENotFound;
    if (call->state != InviteState::Confirmed) return kEInvalidOp;
    if (call->transfer_pending) return kEBusy;
    struct uri uri;
    struct pl pl;
    pl_set_str(&pl, dest_uri.c_str());
    if (dest_uri.empty() || uri_decode(&uri, &pl)) return kEInvalidUri;
    if (call->account.contact_user.empty() && ctx_.account) {
        if (auto acc = ctx_.account(call->acc_id)) call->account = std::move(*acc);
    }
    if (!call->refer_auth.get()) {
        if (int err = sip_auth_alloc(call->refer_auth.slot(), plain_password, call->auth.get(), true)) return from_errno(err);
    }
    call->refer_target = dest_uri;
    call->refer_rounds = 0;
    if (Status sent = send_refer(*call); sent != kSuccess) return sent;
    call->transfer_pending = true;
    return kSuccess;
}

Status LibreCalls::send_refer(Call& call) {
    call.refer.reset();
    const int err = sip_drequestf(call.refer.slot(), ctx_.sip, true, "REFER", sipsess_dialog(call.sess.get()), 0,
                                  call.refer_auth.get(), CallHandlers::refer_send, CallHandlers::refer_response, &call,
                                  "Refer-To: <%s>\r\n"
                                  "Referred-By: <%s>\r\n"
                                  "Content-Length: 0\r\n"
                                  "\r\n",
                                  call.refer_target.c_str(), call.account.aor.c_str());
    return from_errno(err);
}

Status LibreCalls::transfer_replaces(int call_id, int dest_call_id) {
    check_loop_thread();
    Call* call = find(call_id);
    Call* dest = find(dest_call_id);
    if (!call || !dest) return kENotFound;
    if (dest->state != InviteState::Confirmed || dest->remote_tag.empty() || dest->local_tag.empty())
        return kEInvalidOp;
    // The other party of `dest`, with the dialog it is to take over.
    std::string uri = dest->remote_info;
    const auto open = uri.find('<');
    const auto close = uri.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        uri = uri.substr(open + 1, close - open - 1);
    const std::string replaces = dest->call_id + ";to-tag=" + dest->remote_tag + ";from-tag=" + dest->local_tag;
    return transfer(call_id, uri + "?Replaces=" + uri_header_escape(replaces));
}

}  // namespace sipstack
