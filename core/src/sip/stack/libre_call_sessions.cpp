// The calls' sessions: an incoming INVITE becomes a call (or is refused),
// a Replaces takes over a call, and libre's session handlers report the
// offer/answer, progress, establishment and end of each call.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sip/stack/answer_request.h"
#include "sip/stack/credential_lookup.h"
#include "sip/stack/digest.h"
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

constexpr unsigned kMaxAuthRounds = 2;

// A display name and URI as a name-addr: "Name" <uri>, or <uri> alone.
std::string name_addr(const struct pl& dname, const struct pl& auri) {
    std::string name = pl_text(dname);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    const std::string uri = pl_text(auri);
    return name.empty() ? fmt::format("<{}>", uri) : fmt::format("\"{}\" <{}>", name, uri);
}

bool has_body(const struct sip_msg* msg) { return msg && msg->mb && mbuf_get_left(msg->mb) > 0; }

// The header lines of one kind, at most as many as are read.
std::vector<std::string> header_lines(const struct sip_msg* msg, enum sip_hdrid id) {
    std::vector<std::string> lines;
    const auto take = [](const struct sip_hdr* hdr, const struct sip_msg*, void* arg) {
        auto* out = static_cast<std::vector<std::string>*>(arg);
        out->push_back(pl_text(hdr->val));
        return out->size() >= kMaxAnswerHeaderValues;
    };
    (void)sip_msg_hdr_apply(msg, true, id, take, &lines);
    return lines;
}

std::optional<std::uint32_t> answer_asked(const struct sip_msg* msg) {
    AnswerHeaders headers;
    headers.call_info = header_lines(msg, SIP_HDR_CALL_INFO);
    headers.alert_info = header_lines(msg, SIP_HDR_ALERT_INFO);
    headers.answer_mode = header_lines(msg, SIP_HDR_ANSWER_MODE);
    return requested_answer_delay(headers);
}

// An offer whose audio our plain RTP line did not match is kept by libre as
// remote-only media: audio there that is all RTP/SAVP asks for SRTP.
bool offers_only_srtp_audio(const struct sdp_session* sdp) {
    bool any = false;
    for (const struct le* le = list_head(sdp_session_medial(sdp, false)); le; le = le->next) {
        const auto* m = static_cast<const struct sdp_media*>(le->data);
        if (str_casecmp(sdp_media_name(m), "audio") != 0) continue;
        if (str_casecmp(sdp_media_proto(m), "RTP/SAVP") != 0) return false;
        any = true;
    }
    return any;
}

// A Request-URI user our Contact can name as it stands: unreserved
// characters and escapes only, nothing that could end the URI.
bool is_plain_uri_user(const std::string& user) {
    if (user.empty()) return false;
    return std::all_of(user.begin(), user.end(), [](unsigned char c) {
        return c != 0 && (std::isalnum(c) || std::strchr("-_.!~*'()%+", c) != nullptr);
    });
}

// sdp_decode reads the body in place; the message stays readable after it.
int decode_sdp(struct sdp_session* sdp, const struct sip_msg* msg, bool offer) {
    const std::size_t pos = msg->mb->pos;
    const int err = sdp_decode(sdp, msg->mb, offer);
    msg->mb->pos = pos;
    return err;
}

}  // namespace

int CallHandlers::offer(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    if (call->ended) return ECONNRESET;
    int err = 0;
    if (has_body(msg)) {
        if ((err = decode_sdp(call->sdp.get(), msg, true))) return err;
        if (call->stream && call->stream->check_offer() != kSuccess) return EPROTO;
        err = sdp_encode(descp, call->sdp.get(), false);
    } else {
        // An offerless re-INVITE: our offer goes in the 200, the answer in the ACK.
        err = sdp_encode(descp, call->sdp.get(), true);
    }
    if (err) return err;
    if (has_body(msg)) call->owner->negotiated(*call);
    return 0;
}

int CallHandlers::answer(const struct sip_msg* msg, void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    if (call->ended) return 0;
    if (!has_body(msg)) return 0;
    if (int err = decode_sdp(call->sdp.get(), msg, false)) return err;
    call->owner->negotiated(*call);
    return 0;
}

void CallHandlers::progress(const struct sip_msg* msg, void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    if (call->ended || msg->scode <= 100) return;
    call->learn_peer(msg);
    call->remote_tag = pl_text(msg->to.tag);
    call->last_status = msg->scode;
    call->last_status_text = pl_text(msg->reason);
    // Early media: an answer in a provisional response is used at once.
    if (has_body(msg) && decode_sdp(call->sdp.get(), msg, false) == 0) call->owner->negotiated(*call);
    if (call->ended) return;
    call->owner->set_state(*call, InviteState::Early);
}

void CallHandlers::established(const struct sip_msg* msg, void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    if (call->ended) return;
    LibreCalls& calls = *call->owner;
    if (!call->incoming) {
        call->learn_peer(msg);
        call->routed = sip_msg_hdr(msg, SIP_HDR_RECORD_ROUTE) != nullptr;
        call->remote_tag = pl_text(msg->to.tag);
        call->last_status = msg->scode;
        call->last_status_text = pl_text(msg->reason);
        calls.set_state(*call, InviteState::Connecting);
        if (call->ended) return;
    }
    calls.set_state(*call, InviteState::Confirmed);
}

void CallHandlers::closed(int err, const struct sip_msg* msg, void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    if (call->ended) return;
    LibreCalls& calls = *call->owner;
    if (msg) {
        call->last_status = msg->scode;
        call->last_status_text = pl_text(msg->reason);
        if (!call->incoming && (msg->scode == 401 || msg->scode == 407)) {
            if (retry_with_digest(*call, msg)) return;
        }
        if (!call->incoming && call->state != InviteState::Confirmed && (msg->scode == 488 || msg->scode == 606))
            log_media_refusal(*call, msg);
    } else if (err == ETIMEDOUT) {
        call->last_status = 408;
        call->last_status_text = "Request Timeout";
    } else if (call->state == InviteState::Confirmed) {
        call->last_status = 200;
        call->last_status_text = "Normal call clearing";
    } else {
        call->last_status = 487;
        call->last_status_text = "Request Terminated";
    }
    calls.set_state(*call, InviteState::Disconnected);
    calls.retire(*call);
}

// The peer found nothing it could take in our offer; what we offered is
// what the user can change (the account's SRTP mode), and the peer may say why.
void CallHandlers::log_media_refusal(const LibreCalls::Call& call, const struct sip_msg* msg) {
    static constexpr const char* kModes[] = {"disabled", "optional", "mandatory"};
    const int mode = call.account.use_srtp;
    const struct sip_hdr* warning = sip_msg_hdr(msg, SIP_HDR_WARNING);
    struct pl none = PL("none");
    dbg_printf(DBG_WARNING, "call %d: the peer refused our media with %u %r (our SRTP mode %s; its warning: %r)\n",
               call.id, msg->scode, &msg->reason, mode >= 0 && mode <= 2 ? kModes[mode] : "unknown",
               warning ? &warning->val : &none);
}

// libre answers challenges from plain passwords only: a stored HA1 is
// answered here, with a new INVITE that carries our Authorization line.
bool CallHandlers::retry_with_digest(LibreCalls::Call& call, const struct sip_msg* msg) {
    if (call.auth_rounds >= kMaxAuthRounds || !call.auth || call.acc_id < 0 || !call.owner->ctx_.gate) return false;
    const bool proxy = msg->scode == 407;
    const struct sip_hdr* hdr = sip_msg_hdr(msg, proxy ? SIP_HDR_PROXY_AUTHENTICATE : SIP_HDR_WWW_AUTHENTICATE);
    if (!hdr) return false;
    struct httpauth_digest_chall chall;
    if (httpauth_digest_challenge_decode(&chall, &hdr->val)) return false;
    DigestChallenge challenge{pl_text(chall.realm), pl_text(chall.nonce), pl_text(chall.opaque), pl_text(chall.algorithm),
                              pl_text(chall.qop), false};
    const Credential* cred =
        credential_for_realm(call.account.credentials, challenge.realm, Credential::DataType::Digest);
    if (!cred || !call.owner->ctx_.gate->may_answer(call.acc_id, request_key(msg), challenge.realm)) return false;
    DigestInput input;
    input.username = cred->username;
    input.password = cred->data;
    input.password_is_ha1 = true;
    input.method = "INVITE";
    input.uri = call.target;
    input.cnonce = fmt::format("{:08x}{:08x}", rand_u32(), rand_u32());
    input.nonce_count = ++call.nonce_count;
    const std::string line = fmt::format("{}: {}\r\n", proxy ? "Proxy-Authorization" : "Authorization",
                                         digest_authorization(challenge, input));
    ++call.auth_rounds;
    // The challenged session has ended; it is freed with the call.
    call.spent_sessions.push_back(std::move(call.sess));
    return call.owner->connect(call, line) == kSuccess;
}

void CallHandlers::ice_timer(void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    if (call->ended || !call->ice_reoffer_due) return;
    call->ice_reoffer_due = false;
    if (Status s = call->owner->reinvite(call->id, 0); s != kSuccess)
        dbg_printf(DBG_WARNING, "call %d: updated ICE offer not sent (%d)\n", call->id, s);
}

void CallHandlers::media_timer(void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    if (call->ended) return;
    const auto& cb = call->owner->ctx_.callbacks.on_call_media_state;
    if (cb) cb(call->id);
}

void CallHandlers::no_answer(void* arg) {
    auto* call = static_cast<LibreCalls::Call*>(arg);
    if (call->ended || (call->state != InviteState::Incoming && call->state != InviteState::Early)) return;
    dbg_printf(DBG_INFO, "call %d: not answered in time, ended with 480\n", call->id);
    (void)call->owner->hangup(call->id, 480, "");
}

// Slots that always leave room: the user's own calls and a call over a
// connection from the PBX each have one kept whatever else is up. A UDP
// source that claims to be the PBX takes neither the PBX's slot nor the
// strangers' (a spoofer then fills no more than the rest), and every call
// from any other source counts in the strangers' few, answered or ringing:
// a scanner's INVITEs that are never cancelled, or answered by auto-answer,
// must not take every slot.
bool LibreCalls::admit(const struct sip_msg* msg, Caller caller, const PeerAddress& source) {
    const IncomingRules& rules = ctx_.incoming_rules;
    unsigned up = 0, strangers = 0, from_source = 0;
    for (const auto& [id, c] : calls_) {
        if (c->ended) continue;
        ++up;
        if (c->incoming && c->foreign) ++strangers;
        if (c->incoming && c->caller_source == source) ++from_source;
    }
    if (rules.pbx_only && ctx_.any_registered && ctx_.any_registered() &&
        (caller == Caller::Stranger || (caller == Caller::ClaimsPbx && from_source > 0))) {
        dbg_printf(DBG_INFO, "incoming call %r from %J refused with 403: calls are taken from the account's PBX only%s\n",
                   &msg->callid, &msg->src,
                   caller == Caller::Stranger ? "" : " (over UDP its address is claimed, and a call from it is up)");
        (void)sip_treply(nullptr, ctx_.sip, msg, 403, "Forbidden");
        return false;
    }
    const unsigned max = ctx_.max_calls;
    const unsigned kept = (caller == Caller::ProvenPbx ? 0u : 1u) + 1u;  // the PBX's, the user's
    const unsigned room = max > kept ? max - kept : (caller == Caller::ProvenPbx ? 1u : 0u);
    if (up >= room) {
        dbg_printf(DBG_INFO, "incoming call %r from %J refused with 486: the free slots are kept for %s\n",
                   &msg->callid, &msg->src, caller == Caller::ProvenPbx ? "the user's own calls" : "the PBX and the user");
        (void)sip_treply(nullptr, ctx_.sip, msg, 486, "Busy Here");
        return false;
    }
    if (caller == Caller::Stranger && strangers >= rules.max_foreign_ringing) {
        dbg_printf(DBG_INFO, "incoming call %r from %J refused with 486: %u calls from outside the PBX are up already\n",
                   &msg->callid, &msg->src, strangers);
        (void)sip_treply(nullptr, ctx_.sip, msg, 486, "Busy Here");
        return false;
    }
    return true;
}

void LibreCalls::incoming(const struct sip_msg* msg) {
    check_loop_thread();
    const std::string user = pl_text(msg->uri.user);
    const PeerAddress source{host_text(&msg->src), sa_port(&msg->src), transport_of(msg->tp)};
    const std::vector<int> pbx_accounts = ctx_.gate ? ctx_.gate->pbx().accounts_calling_from(source) : std::vector<int>{};
    const bool from_pbx = !pbx_accounts.empty();
    const Caller caller = !from_pbx ? Caller::Stranger
                          : connection_oriented(source.transport) ? Caller::ProvenPbx
                                                                  : Caller::ClaimsPbx;
    if (!admit(msg, caller, source)) return;
    const std::optional<int> acc_id = ctx_.account_for_incoming ? ctx_.account_for_incoming(source, user) : std::nullopt;
    std::optional<CallAccount> acc = acc_id && ctx_.account ? ctx_.account(*acc_id) : std::nullopt;
    if (!acc) {
        // A number that is no account's user (a DID, an alias, a group, a
        // direct call): it rings all the same, answered as the number asked
        // for, with no credentials to answer any challenge with. SRTP is
        // taken when offered, as no account's mode says otherwise.
        acc = CallAccount{};
        acc->contact_user = is_plain_uri_user(user) ? user : "incoming";
        acc->use_srtp = 1;
    }
    int replaced = -1;
    if (sip_msg_hdr(msg, SIP_HDR_REPLACES)) {
        unsigned code = 0;
        const char* reason = nullptr;
        replaced = replaced_call(msg, &code, &reason);
        if (replaced < 0) {
            (void)sip_treply(nullptr, ctx_.sip, msg, static_cast<uint16_t>(code), reason);
            return;
        }
    }
    const int id = free_id();
    if (id < 0) {
        (void)sip_treply(nullptr, ctx_.sip, msg, 486, "Busy Here");
        return;
    }
    auto call = std::make_unique<Call>();
    call->owner = this;
    call->id = id;
    call->acc_id = acc->id;
    call->incoming = true;
    call->foreign = !from_pbx;
    call->caller_source = source;
    call->from_proven_pbx = caller == Caller::ProvenPbx &&
                            std::find(pbx_accounts.begin(), pbx_accounts.end(), acc->id) != pbx_accounts.end();
    call->answer_after = answer_asked(msg);
    if (prepare_media(*call, acc->use_srtp, !has_body(msg)) != kSuccess) {
        (void)sip_treply(nullptr, ctx_.sip, msg, 500, "Server Internal Error");
        return;
    }
    call->offer_in_invite = has_body(msg);
    if (call->offer_in_invite) {
        const struct sdp_media* m = nullptr;
        if (decode_sdp(call->sdp.get(), msg, true) == 0) m = call->line();
        std::string shortfall;
        if (!m) shortfall = "the offer has no audio we can read";
        else if (call->stream->check_offer(&shortfall) == kSuccess && !sdp_media_rformat(m, nullptr))
            shortfall = acc->use_srtp == 0 && offers_only_srtp_audio(call->sdp.get())
                            ? "SRTP is disabled for the account and the offer's audio is SRTP only"
                            : "the offer has no audio format we support";
        if (!shortfall.empty()) {
            dbg_printf(DBG_WARNING, "incoming call from %r refused with 488: %s\n", &msg->from.auri, shortfall.c_str());
            (void)sip_treply(nullptr, ctx_.sip, msg, 488, "Not Acceptable Here");
            return;
        }
    }
    call->auth.reset(make_auth_data(acc->credentials, acc->id, ctx_.gate));
    if (!call->auth.get()) {
        (void)sip_treply(nullptr, ctx_.sip, msg, 500, "Server Internal Error");
        return;
    }
    call->account = std::move(*acc);
    call->call_id = pl_text(msg->callid);
    call->remote_info = name_addr(msg->from.dname, msg->from.auri);
    call->remote_tag = pl_text(msg->from.tag);
    call->local_info = name_addr(msg->to.dname, msg->to.auri);
    call->learn_peer(msg);
    call->routed = sip_msg_hdr(msg, SIP_HDR_RECORD_ROUTE) != nullptr;
    call->state = InviteState::Incoming;
    Call& ref = *call;
    calls_[id] = std::move(call);
    next_id_ = (id + 1) % static_cast<int>(ctx_.max_calls);
    if (replaced >= 0) {
        if (accept(ref, msg)) take_over(ref, replaced);
        return;
    }
    // The application decides first: a call it refuses at once (busy,
    // do-not-disturb) gets its refusal alone, never a ringing first. The
    // call stays readable here until the reaper runs, after this returns.
    if (ctx_.callbacks.on_incoming_call) ctx_.callbacks.on_incoming_call(ref.acc_id, ref.id);
    if (ref.ended) {
        const bool refused = ref.last_status >= 300;
        (void)sip_treply(nullptr, ctx_.sip, msg, static_cast<uint16_t>(refused ? ref.last_status : 603),
                         refused ? ref.last_status_text.c_str() : "Decline");
        return;
    }
    (void)accept(ref, msg);
}

// libre needs a provisional answer before the final one: the call rings.
// A call whose session cannot be made ends, refused with 500.
bool LibreCalls::accept(Call& call, const struct sip_msg* msg) {
    const int err = sipsess_accept(call.sess.slot(), ctx_.sessions, msg, 180, "Ringing", call.account.contact_user.c_str(),
                                   kSdpType, nullptr, plain_password, call.auth.get(), true, CallHandlers::offer,
                                   CallHandlers::answer, CallHandlers::established, nullptr, nullptr,
                                   CallHandlers::closed, &call, "%s", ctx_.allow_header.c_str());
    if (err) {
        dbg_printf(DBG_WARNING, "call %d: incoming session not accepted (%m)\n", call.id, err);
        (void)sip_treply(nullptr, ctx_.sip, msg, 500, "Server Internal Error");
        call.last_status = 500;
        call.last_status_text = "Server Internal Error";
        set_state(call, InviteState::Disconnected);
        retire(call);
        return false;
    }
    call.last_status = 180;
    call.last_status_text = "Ringing";
    call.no_answer_timer.start(ctx_.incoming_rules.no_answer_ms, CallHandlers::no_answer, &call);
    return true;
}

// The live call a Replaces header names (RFC 3891), or -1 with the refusal.
// Its tags are the sender's view of the dialog: to-tag is ours.
int LibreCalls::replaced_call(const struct sip_msg* msg, unsigned* code, const char** reason) const {
    const struct sip_hdr* hdr = sip_msg_hdr(msg, SIP_HDR_REPLACES);
    std::optional<ReplacesTarget> target;
    if (sip_msg_hdr_count(msg, SIP_HDR_REPLACES) == 1) target = parse_replaces(pl_text(hdr->val));
    if (!target) {
        *code = 400;
        *reason = "Bad Request";
        return -1;
    }
    *code = 481;
    *reason = "Call/Transaction Does Not Exist";
    for (const auto& [id, call] : calls_) {
        if (call->ended || call->call_id != target->call_id || call->local_tag != target->to_tag ||
            call->remote_tag != target->from_tag)
            continue;
        const bool early = call->state != InviteState::Connecting && call->state != InviteState::Confirmed;
        // An early dialog of ours is one nobody has accepted yet.
        if (early && !call->incoming) return -1;
        if (!early && target->early_only) {
            *code = 486;
            *reason = "Busy Here";
            return -1;
        }
        return id;
    }
    return -1;
}

// The user accepted (or is being offered) the replaced call, so the new one
// is answered at once and takes its place; the old one ends.
void LibreCalls::take_over(Call& call, int replaced_id) {
    const int id = call.id;
    if (answer(id, 200, "") != kSuccess) {
        (void)hangup(id, 500, "Server Internal Error");
        return;
    }
    (void)hangup(replaced_id, 487, "");
}

void LibreCalls::observe_sent(const MessageHead& sent) {
    for (auto& [id, call] : calls_) {
        if (!call->local_tag.empty() || sent.call_id.empty() || sent.call_id != call->call_id) continue;
        if (call->incoming && !sent.is_request && sent.cseq_method == "INVITE") call->local_tag = sent.to_tag;
    }
}

bool LibreCalls::awaits_sent_tag() const {
    for (const auto& [id, call] : calls_)
        if (call->incoming && call->local_tag.empty()) return true;
    return false;
}

bool LibreCalls::refuse_target_move(const struct sip_msg* msg) {
    if (pl_strcmp(&msg->met, "INVITE") && pl_strcmp(&msg->met, "UPDATE")) return false;
    const struct sip_hdr* contact = sip_msg_hdr(msg, SIP_HDR_CONTACT);
    if (!contact || !ctx_.gate) return false;
    for (const auto& [id, call] : calls_) {
        if (!call->sess || !sip_dialog_cmp(sipsess_dialog(call->sess.get()), msg)) continue;
        if (call->routed || !call->auth || !call->auth->gave_credentials) return false;
        const std::optional<SipUriReading> reading = read_sip_uri(pl_text(contact->val));
        const std::optional<PeerAddress> target =
            reading ? literal_address(reading->host, reading->port ? reading->port : default_port(*reading),
                                      default_transport(*reading))
                    : std::nullopt;
        if (target && ctx_.gate->pbx().is_pbx(call->acc_id, *target)) return false;
        dbg_printf(DBG_WARNING, "call %d: %r moving the remote target to %r refused with 403: the session holds "
                   "credentials for the account's PBX\n", call->id, &msg->met, &contact->val);
        (void)sip_reply(ctx_.sip, msg, 403, "Forbidden");
        return true;
    }
    return false;
}

bool LibreCalls::owns_dialog(const struct sip_msg* msg) const {
    for (const auto& [id, call] : calls_)
        if (call->sess && sip_dialog_cmp(sipsess_dialog(call->sess.get()), msg)) return true;
    return false;
}

}  // namespace sipstack
