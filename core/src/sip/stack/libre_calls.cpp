// The calls of the libre stack: the table of calls, placing one, answering,
// hanging up, hold, DTMF and what is read of a call. Incoming INVITEs and the
// session's reports are in libre_call_sessions.cpp, transfers in libre_transfer.cpp.

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/heap_trim.h"
#include "sip/media/stun_mapping.h"
#include "sip/stack/libre_media.h"
#include "sip/stack/libre_text.h"
#include "sip/stack/next_hop.h"

// libre last (through libre_call.h): its headers define macros that upset the standard library.
#include "sip/stack/libre_call.h"
extern "C" {
#include "sip/stack/libre_debug.h"
}

namespace sipstack {

namespace {

// As long as the sound device stays open after the last call.
constexpr std::uint64_t kRestMs = 1000;
// A finished transaction lingers 64*T1 = 32 s (RFC 3261 timers J and I);
// counted from the first rest, this is a moment after the last has gone.
constexpr std::uint64_t kTransactionsGoneMs = 32'500;

MediaDir media_dir(enum sdp_dir dir) {
    switch (dir) {
        case SDP_SENDRECV: return MediaDir::EncodingDecoding;
        case SDP_SENDONLY: return MediaDir::Encoding;
        case SDP_RECVONLY: return MediaDir::Decoding;
        default: return MediaDir::None;
    }
}

}  // namespace

LibreCalls::LibreCalls(CallContext context)
    : ctx_(std::move(context)) {}

LibreCalls::~LibreCalls() {
    reap_timer_.cancel();
    rest_timer_.cancel();
    for (auto& [id, call] : calls_) call->ended = true;
    calls_.clear();
    retired_.clear();
}

LibreCalls::Call* LibreCalls::find(int call_id) const {
    auto it = calls_.find(call_id);
    return it == calls_.end() ? nullptr : it->second.get();
}

// Ids go round like the library's, so that a just-freed id is not handed
// straight to the next call.
int LibreCalls::free_id() const {
    const int max = static_cast<int>(ctx_.max_calls);
    for (int i = 0; i < max; ++i) {
        const int id = (next_id_ + i) % max;
        if (!calls_.count(id)) return id;
    }
    return -1;
}

Status LibreCalls::prepare_media(Call& call, int use_srtp, bool offering) {
    struct sa laddr;
    if (sa_set_str(&laddr, ctx_.media_address.c_str(), 0)) return kEInvalidArg;
    if (int err = sdp_session_alloc(call.sdp.slot(), &laddr)) return from_errno(err);
    // A call without its audio stream fails: an offer we could not carry
    // would be a call nobody hears.
    Status status = kENotFound;
    const auto srtp = use_srtp == 2 ? media::SrtpMode::Mandatory
                      : use_srtp == 1 ? media::SrtpMode::Optional
                                      : media::SrtpMode::Disabled;
    if (ctx_.media) call.stream = media::AudioStream::create(ctx_.media->streams(), call.sdp.get(), laddr, srtp, &status);
    if (!call.stream) {
        dbg_printf(DBG_WARNING, "call %d: no audio stream (%d)\n", call.id, status);
        return status == kSuccess ? kEUnknown : status;
    }
    std::vector<media::MappedAddress> reflexive;
    if (ctx_.stun) reflexive = media::apply_public_addresses(*ctx_.stun, *call.stream, call.sdp.get());
    if (ctx_.ice) {
        // Without ICE the call still carries audio the plain way.
        if (Status s = call.stream->enable_ice(offering, reflexive); s != kSuccess)
            dbg_printf(DBG_WARNING, "call %d: no ICE (%d)\n", call.id, s);
        else  // the stream, and so the handler, dies with the call
            call.stream->set_ice_handler([this, c = &call](bool reoffer) { ice_concluded(*c, reoffer); });
    }
    return kSuccess;
}

// The checks chose a path our description does not name: as the
// controlling side we say so in an updated offer once the call is up.
void LibreCalls::ice_concluded(Call& call, bool reoffer) {
    if (!reoffer || call.ended) return;
    call.ice_reoffer_due = true;
    if (call.state == InviteState::Confirmed) call.ice_timer.start(0, CallHandlers::ice_timer, &call);
}

Status LibreCalls::connect(Call& call, const std::string& authorization) {
    libre::Ref<struct mbuf> desc;
    if (int err = sdp_encode(desc.slot(), call.sdp.get(), true)) return from_errno(err);
    std::vector<const char*> routes;
    for (const auto& r : call.account.routes) routes.push_back(r.c_str());
    if (ctx_.expect_tls_host) ctx_.expect_tls_host(call.account.tls_host);
    const int err = sipsess_connect(
        call.sess.slot(), ctx_.sessions, call.target.c_str(), call.account.display.empty() ? nullptr : call.account.display.c_str(),
        call.account.aor.c_str(), call.account.contact_user.c_str(), routes.empty() ? nullptr : routes.data(),
        static_cast<uint32_t>(routes.size()), kSdpType, desc.get(), plain_password, call.auth.get(), true, CallHandlers::offer,
        CallHandlers::answer, CallHandlers::progress, CallHandlers::established, nullptr, nullptr, CallHandlers::closed,
        &call, "%s%s%s", ctx_.allow_header.c_str(), authorization.c_str(), call.invite_headers.c_str());
    if (ctx_.expect_tls_host) ctx_.expect_tls_host({});
    if (err) return from_errno(err);
    call.call_id = sip_dialog_callid(sipsess_dialog(call.sess.get()));
    call.local_tag.clear();
    return kSuccess;
}

void LibreCalls::set_state(Call& call, InviteState state) {
    call.state = state;
    if (state == InviteState::Confirmed && call.ice_reoffer_due)
        call.ice_timer.start(0, CallHandlers::ice_timer, &call);
    if (ctx_.callbacks.on_call_state) ctx_.callbacks.on_call_state(call.id);
    follow_referral(call);
}

void LibreCalls::report_media_later(Call& call) {
    call.media_timer.start(0, CallHandlers::media_timer, &call);
}

// After each completed offer/answer: the stream follows the new agreement,
// and the call's media status is read from the negotiated line.
void LibreCalls::negotiated(Call& call) {
    if (call.stream) {
        Status s = kEUnknown;
        // Reached from libre's C frames, which no exception may cross: a
        // description the stream cannot take fails its negotiation only.
        try {
            s = call.stream->apply_negotiation();
        } catch (const std::exception& e) {
            dbg_printf(DBG_WARNING, "call %d: the peer's description could not be read (%s)\n", call.id, e.what());
        }
        if (s == kENotSup) {
            // The peer's media falls short of the account's SRTP mode: the
            // call ends rather than carry audio the user did not allow.
            dbg_printf(DBG_WARNING, "call %d: the peer's media security is not acceptable\n", call.id);
            call.last_status = 488;
            call.last_status_text = "Not Acceptable Here";
            set_state(call, InviteState::Disconnected);
            retire(call);
            return;
        }
        if (s != kSuccess) dbg_printf(DBG_WARNING, "call %d: audio stream refused the negotiation (%d)\n", call.id, s);
    }
    const struct sdp_media* m = call.line();
    if (!m || sdp_media_rport(m) == 0 || !sdp_media_rformat(m, nullptr)) {
        call.media_status = CallMediaStatus::None;
    } else if (sdp_media_dir(m) == SDP_SENDRECV) {
        call.media_status = CallMediaStatus::Active;
    } else if (!(sdp_media_ldir(m) & SDP_RECVONLY)) {
        call.media_status = CallMediaStatus::LocalHold;
    } else {
        call.media_status = CallMediaStatus::RemoteHold;
    }
    report_media_later(call);
}

void LibreCalls::retire(Call& call) {
    call.ended = true;
    if (Call* placed = call.referral_call >= 0 ? find(call.referral_call) : nullptr)
        if (placed->referred_by == call.id) placed->referred_by = -1;
    call.media_timer.cancel();
    call.ice_timer.cancel();
    call.final_report_timer.cancel();
    call.no_answer_timer.cancel();
    auto it = calls_.find(call.id);
    if (it == calls_.end() || it->second.get() != &call) return;
    retired_.push_back(std::move(it->second));
    calls_.erase(it);
    reap_timer_.start(0, &LibreCalls::on_reap, this);
}

// Sessions are released outside the libre handler that may be reporting on
// them; releasing one sends its BYE, CANCEL or final answer if still due.
void LibreCalls::reap() {
    std::vector<std::unique_ptr<Call>> dead = std::move(retired_);
    retired_.clear();
    dead.clear();
    // What the calls held goes back to the system once they have all ended
    // and none followed for a moment (as the sound device rests), and again
    // once the last of their transactions has gone too.
    if (calls_.empty()) {
        rested_once_ = false;
        rest_due_ms_ = tmr_jiffies() + kRestMs;
        // A later end moves the due time rather than the timer: starting a
        // libre timer walks the list of running ones, which the transactions
        // of recent calls make long when calls follow each other closely.
        if (!rest_timer_.running() || rest_timer_.remaining_ms() > kRestMs)
            rest_timer_.start(kRestMs, &LibreCalls::on_rest, this);
    }
}

void LibreCalls::on_reap(void* arg) { static_cast<LibreCalls*>(arg)->reap(); }

void LibreCalls::on_rest(void* arg) {
    auto* self = static_cast<LibreCalls*>(arg);
    if (!self->calls_.empty()) return;
    const std::uint64_t now = tmr_jiffies();
    if (now < self->rest_due_ms_) {
        self->rest_timer_.start(self->rest_due_ms_ - now, &LibreCalls::on_rest, self);
        return;
    }
    orl::release_free_heap();
    if (std::exchange(self->rested_once_, true)) return;
    self->rest_due_ms_ = now + kTransactionsGoneMs;
    self->rest_timer_.start(kTransactionsGoneMs, &LibreCalls::on_rest, self);
}

void LibreCalls::close_all() {
    check_loop_thread();
    std::vector<int> ids;
    for (const auto& [id, call] : calls_) ids.push_back(id);
    for (int id : ids) {
        Call* call = find(id);
        if (!call) continue;
        set_state(*call, InviteState::Disconnected);
        retire(*call);
    }
    reap_timer_.cancel();
    reap();
}

Status LibreCalls::make_call(int acc_id, const std::string& dst_uri, const std::string& user_data, int* call_id,
                             const std::optional<ReplacesTarget>& replaces) {
    check_loop_thread();
    std::string headers;
    if (replaces) {
        const std::optional<std::string> value = print_replaces(*replaces);
        if (!value) return kEInvalidArg;
        headers = fmt::format("Replaces: {}\r\nRequire: replaces\r\n", *value);
    }
    return place_call(acc_id, dst_uri, headers, user_data, call_id);
}

Status LibreCalls::place_call(int acc_id, const std::string& dst_uri, const std::string& invite_headers,
                              const std::string& user_data, int* call_id) {
    std::optional<CallAccount> acc = ctx_.account ? ctx_.account(acc_id) : std::nullopt;
    if (!acc) return kEInvalidArg;
    // A dialled number and a transfer's target alike: only a URI whose every
    // reader finds the same host is called.
    const std::optional<SipUriReading> reading = read_sip_uri(dst_uri);
    if (!reading) return kEInvalidUri;
    const int id = free_id();
    if (id < 0) return kETooMany;

    auto call = std::make_unique<Call>();
    call->owner = this;
    call->id = id;
    call->acc_id = acc->id;
    call->target = dst_uri;
    call->invite_headers = invite_headers;
    call->user_data = user_data;
    call->account = std::move(*acc);
    if (Status s = prepare_media(*call, call->account.use_srtp, true); s != kSuccess) return s;
    call->auth.reset(make_auth_data(call->account.credentials, call->acc_id, ctx_.gate));
    if (!call->auth.get()) return kENoMem;
    if (Status s = connect(*call, {}); s != kSuccess) return s;

    call->local_info = call->account.uri;
    call->remote_info = fmt::format("<{}>", dst_uri);
    call->peer_host = reading->host;
    call->peer_port = reading->port ? reading->port : 5060;
    if (!reading->transport.empty())
        call->transport = reading->transport == "tcp" ? TransportType::Tcp
                          : reading->transport == "tls" ? TransportType::Tls
                                                        : TransportType::Udp;
    call->state = InviteState::Calling;
    Call& ref = *call;
    calls_[id] = std::move(call);
    next_id_ = (id + 1) % static_cast<int>(ctx_.max_calls);
    *call_id = id;
    if (ctx_.callbacks.on_call_state) ctx_.callbacks.on_call_state(ref.id);
    return kSuccess;
}

Status LibreCalls::answer(int call_id, unsigned code, const std::string& reason) {
    check_loop_thread();
    Call* call = find(call_id);
    if (!call) return kENotFound;
    if (code >= 300) return hangup(call_id, code, reason);
    if (!call->incoming || (call->state != InviteState::Incoming && call->state != InviteState::Early))
        return kEInvalidOp;
    if (code == 0) code = 200;
    const char* phrase = reason.empty() ? reason_for(code) : reason.c_str();
    if (code < 200) {
        if (int err = sipsess_progress(call->sess.get(), static_cast<uint16_t>(code), phrase, nullptr, nullptr))
            return from_errno(err);
        call->last_status = static_cast<int>(code);
        call->last_status_text = phrase;
        set_state(*call, InviteState::Early);
        return kSuccess;
    }
    libre::Ref<struct mbuf> desc;
    if (int err = sdp_encode(desc.slot(), call->sdp.get(), !call->offer_in_invite)) return from_errno(err);
    const int err = sipsess_answer(call->sess.get(), static_cast<uint16_t>(code), phrase, desc.get(), "%s", ctx_.allow_header.c_str());
    if (err) return from_errno(err);
    call->no_answer_timer.cancel();
    call->last_status = static_cast<int>(code);
    call->last_status_text = phrase;
    if (call->offer_in_invite) negotiated(*call);
    set_state(*call, InviteState::Connecting);
    return kSuccess;
}

Status LibreCalls::hangup(int call_id, unsigned code, const std::string& reason) {
    check_loop_thread();
    Call* call = find(call_id);
    if (!call) return kENotFound;
    // Asked again from inside its own disconnected report: it is already ending.
    if (call->state == InviteState::Disconnected) return kSuccess;
    const bool ringing_here =
        call->incoming && (call->state == InviteState::Incoming || call->state == InviteState::Early);
    if (ringing_here) {
        if (code < 300) code = 603;
        const char* phrase = reason.empty() ? reason_for(code) : reason.c_str();
        // Before its session exists, incoming() sends the refusal once the application returns.
        if (call->sess.get())
            if (int err = sipsess_reject(call->sess.get(), static_cast<uint16_t>(code), phrase, nullptr))
                dbg_printf(DBG_WARNING, "call %d: refusal not sent (%m)\n", call_id, err);
        call->last_status = static_cast<int>(code);
        call->last_status_text = phrase;
    } else if (call->state != InviteState::Confirmed && call->state != InviteState::Connecting) {
        call->last_status = 487;
        call->last_status_text = "Request Terminated";
    }
    // Reported before the goodbye goes out, and the last report of the call:
    // the session is released (BYE or CANCEL) once this returns.
    set_state(*call, InviteState::Disconnected);
    retire(*call);
    return kSuccess;
}

Status LibreCalls::offer_direction(Call& call, bool hold) {
    if (call.state != InviteState::Confirmed) return kEInvalidOp;
    struct sdp_media* m = call.line();
    if (!m) return kEInvalidOp;
    const enum sdp_dir dir = hold ? SDP_SENDONLY : SDP_SENDRECV;
    if (call.stream) call.stream->set_local_direction(hold ? MediaDir::Encoding : MediaDir::EncodingDecoding);
    sdp_media_set_ldir(m, dir);
    libre::Ref<struct mbuf> desc;
    if (int err = sdp_encode(desc.slot(), call.sdp.get(), true)) return from_errno(err);
    const int err = sipsess_modify(call.sess.get(), desc.get());
    return from_errno(err);
}

Status LibreCalls::set_hold(int call_id) {
    check_loop_thread();
    Call* call = find(call_id);
    return call ? offer_direction(*call, true) : kENotFound;
}

Status LibreCalls::reinvite(int call_id, unsigned options) {
    check_loop_thread();
    Call* call = find(call_id);
    if (!call) return kENotFound;
    const struct sdp_media* m = call->line();
    const bool stay_held = !(options & kCallUnhold) && m && !(sdp_media_ldir(m) & SDP_RECVONLY);
    return offer_direction(*call, stay_held);
}

Status LibreCalls::get_info(int call_id, CallInfo* info) const {
    check_loop_thread();
    const Call* call = find(call_id);
    if (!call) return kENotFound;
    *info = CallInfo{};
    info->id = call->id;
    info->acc_id = call->acc_id;
    info->call_id = call->call_id;
    info->local_info = call->local_info;
    info->remote_info = call->remote_info;
    info->remote_contact = call->remote_contact;
    info->local_tag = call->local_tag;
    info->remote_tag = call->remote_tag;
    info->state = call->state;
    info->last_status = call->last_status;
    info->last_status_text = call->last_status_text;
    info->media_status = call->media_status;
    info->bridge_port = call->stream ? call->stream->bridge_port() : -1;
    if (const struct sdp_media* m = call->line()) {
        CallMediaEntry entry;
        entry.is_audio = true;
        entry.dir = call->media_status == CallMediaStatus::None ? MediaDir::None : media_dir(sdp_media_dir(m));
        entry.bridge_port = info->bridge_port;
        info->media.push_back(entry);
    }
    info->transport = call->transport;
    info->peer_host = call->peer_host;
    info->from_account_pbx = call->incoming && !call->foreign;
    info->from_proven_pbx = call->from_proven_pbx;
    info->answer_after = call->answer_after;
    info->peer_port = call->peer_port;
    info->user_data = call->user_data;
    return kSuccess;
}

Status LibreCalls::list_calls(std::vector<int>* ids, unsigned max_count) const {
    check_loop_thread();
    ids->clear();
    for (const auto& [id, call] : calls_) {
        if (ids->size() >= max_count) break;
        ids->push_back(id);
    }
    return kSuccess;
}

Status LibreCalls::dial_dtmf(int call_id, const std::string& digits) {
    check_loop_thread();
    Call* call = find(call_id);
    if (!call) return kENotFound;
    return call->stream ? call->stream->send_dtmf(digits) : kEInvalidOp;
}

Status LibreCalls::stream_info(int call_id, unsigned med_idx, StreamInfo* info) const {
    check_loop_thread();
    const Call* call = find(call_id);
    if (!call) return kENotFound;
    if (med_idx != 0 || !call->stream) return kEInvalidArg;
    return call->stream->info(info);
}

Status LibreCalls::stream_stat(int call_id, unsigned med_idx, StreamStat* stat) const {
    check_loop_thread();
    const Call* call = find(call_id);
    if (!call) return kENotFound;
    if (med_idx != 0 || !call->stream) return kEInvalidArg;
    return call->stream->stat(stat);
}

Status LibreCalls::dump(int call_id, bool with_media, std::string* out) const {
    check_loop_thread();
    const Call* call = find(call_id);
    if (!call) return kENotFound;
    static constexpr const char* kStates[] = {"NULL", "CALLING", "INCOMING", "EARLY", "CONNECTING", "CONFIRMED",
                                              "DISCONNCTD"};
    *out = fmt::format("Call {} {} state={} last={} {} Call-ID={} to={}\n", call->id,
                       call->incoming ? "incoming" : "outgoing", kStates[static_cast<int>(call->state)],
                       call->last_status, call->last_status_text, call->call_id, call->remote_info);
    if (with_media) {
        if (call->stream) *out += call->stream->dump();
        else *out += "  no audio stream\n";
    }
    return kSuccess;
}

}  // namespace sipstack
