#include "sip/stack/libre_calls.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "common/heap_trim.h"
#include "sip/media/audio_stream.h"
#include "sip/media/stun_mapping.h"
#include "sip/stack/digest.h"
#include "sip/stack/libre_media.h"
#include "sip/stack/replaces.h"
#include "sip/stack/tcp_no_delay.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>
extern "C" {
#include <re_dbg.h>
}

namespace sipstack {

namespace {

constexpr const char* kSdpType = "application/sdp";
constexpr unsigned kMaxAuthRounds = 2;
constexpr std::size_t kMaxReferredBy = 1024;  // a name-addr with its parameters, generously
// As long as the sound device stays open after the last call.
constexpr std::uint64_t kRestMs = 1000;
// A finished transaction lingers 64*T1 = 32 s (RFC 3261 timers J and I);
// counted from the first rest, this is a moment after the last has gone.
constexpr std::uint64_t kTransactionsGoneMs = 32'500;

std::string text(const struct pl& pl) { return pl.p ? std::string(pl.p, pl.l) : std::string(); }

bool same(const struct pl& pl, const std::string& s) { return pl.p && pl.l == s.size() && std::equal(s.begin(), s.end(), pl.p); }

// A header value that begins with `word`, compared without regard to case.
bool begins_with(const struct pl& value, const char* word) {
    const std::size_t n = std::strlen(word);
    if (!value.p || value.l < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(value.p[i])) != word[i]) return false;
    return true;
}

std::string host_of(const struct sa* sa) {
    if (!sa || !sa_isset(sa, SA_ADDR)) return {};
    char buf[64] = {0};
    if (sa_ntop(sa, buf, sizeof buf)) return {};
    return buf;
}

TransportType transport_of(enum sip_transp tp) {
    switch (tp) {
        case SIP_TRANSP_TCP: return TransportType::Tcp;
        case SIP_TRANSP_TLS: return TransportType::Tls;
        default: return TransportType::Udp;
    }
}

// A display name and URI as a name-addr: "Name" <uri>, or <uri> alone.
std::string name_addr(const struct pl& dname, const struct pl& auri) {
    std::string name = text(dname);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    const std::string uri = text(auri);
    return name.empty() ? fmt::format("<{}>", uri) : fmt::format("\"{}\" <{}>", name, uri);
}

const char* reason_for(unsigned code) {
    switch (code) {
        case 180: return "Ringing";
        case 183: return "Session Progress";
        case 200: return "OK";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 480: return "Temporarily Unavailable";
        case 486: return "Busy Here";
        case 487: return "Request Terminated";
        case 488: return "Not Acceptable Here";
        case 500: return "Server Internal Error";
        case 503: return "Service Unavailable";
        case 603: return "Decline";
        default: break;
    }
    if (code < 200) return "Progress";
    if (code < 300) return "OK";
    return "Rejected";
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

bool has_body(const struct sip_msg* msg) { return msg && msg->mb && mbuf_get_left(msg->mb) > 0; }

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

// sdp_decode reads the body in place; the message stays readable after it.
int decode_sdp(struct sdp_session* sdp, const struct sip_msg* msg, bool offer) {
    const std::size_t pos = msg->mb->pos;
    const int err = sdp_decode(sdp, msg->mb, offer);
    msg->mb->pos = pos;
    return err;
}

MediaDir media_dir(enum sdp_dir dir) {
    switch (dir) {
        case SDP_SENDRECV: return MediaDir::EncodingDecoding;
        case SDP_SENDONLY: return MediaDir::Encoding;
        case SDP_RECVONLY: return MediaDir::Decoding;
        default: return MediaDir::None;
    }
}

// Credentials the session layer may use on its own: libre answers
// challenges to the requests it sends inside a dialog (and to the first
// INVITE) from plain passwords. The list outlives the call, since a session
// can linger after its call has ended.
struct AuthData {
    std::vector<Credential>* credentials;
};

void destroy_auth_data(void* arg) { delete static_cast<AuthData*>(arg)->credentials; }

AuthData* make_auth_data(const std::vector<Credential>& credentials) {
    auto* data = static_cast<AuthData*>(mem_zalloc(sizeof(AuthData), destroy_auth_data));
    if (data) data->credentials = new std::vector<Credential>(credentials);
    return data;
}

int plain_password(char** username, char** password, const char* realm, void* arg) {
    const auto* data = static_cast<AuthData*>(arg);
    for (const auto& c : *data->credentials) {
        if (c.data_type != Credential::DataType::PlainPassword) continue;
        if (c.realm != "*" && c.realm != (realm ? realm : "")) continue;
        if (str_dup(username, c.username.c_str()) || str_dup(password, c.data.c_str())) return ENOMEM;
        return 0;
    }
    return EAUTH;
}

}  // namespace

struct LibreCalls::Call {
    LibreCalls* owner = nullptr;
    int id = -1;
    int acc_id = -1;
    bool incoming = false;
    bool ended = false;
    InviteState state = InviteState::Null;
    int last_status = 0;
    std::string last_status_text;

    struct sipsess* sess = nullptr;
    AuthData* auth = nullptr;
    struct sdp_session* sdp = nullptr;
    std::unique_ptr<media::AudioStream> stream;
    bool offer_in_invite = false;
    CallMediaStatus media_status = CallMediaStatus::None;
    struct tmr media_timer {};
    // An updated offer naming the path ICE chose, sent once the call is up.
    struct tmr ice_timer {};
    bool ice_reoffer_due = false;

    std::string call_id;
    std::string local_info;
    std::string remote_info;
    std::string remote_contact;
    std::string local_tag;
    std::string remote_tag;
    TransportType transport = TransportType::Udp;
    std::string peer_host;
    std::uint16_t peer_port = 0;

    // Outgoing: what a new INVITE after a challenge needs.
    CallAccount account;
    std::string target;
    unsigned auth_rounds = 0;
    unsigned nonce_count = 0;
    std::vector<struct sipsess*> spent_sessions;

    // A transfer in progress: the REFER, then the NOTIFYs that report on it.
    struct sip_request* refer = nullptr;
    struct sip_auth* refer_auth = nullptr;
    bool transfer_pending = false;

    // A transfer our peer asked of us: the subscription its NOTIFYs go on,
    // and the call placed for it.
    struct sipnot* referral = nullptr;
    int referral_call = -1;
    // On a call placed for such a transfer: the call that asked for it.
    int referred_by = -1;
    // Headers our INVITE carries besides the usual ones (a transfer's Replaces).
    std::string invite_headers;
    // The engine's name for a call it placed.
    std::string user_data;

    Call() {
        tmr_init(&media_timer);
        tmr_init(&ice_timer);
    }
    ~Call() {
        tmr_cancel(&media_timer);
        tmr_cancel(&ice_timer);
        referral = static_cast<struct sipnot*>(mem_deref(referral));
        refer = static_cast<struct sip_request*>(mem_deref(refer));
        refer_auth = static_cast<struct sip_auth*>(mem_deref(refer_auth));
        sess = static_cast<struct sipsess*>(mem_deref(sess));
        for (auto* s : spent_sessions) mem_deref(s);
        stream.reset();
        sdp = static_cast<struct sdp_session*>(mem_deref(sdp));
        auth = static_cast<AuthData*>(mem_deref(auth));
    }

    struct sdp_media* line() const { return stream ? stream->sdp_media() : nullptr; }

    void learn_peer(const struct sip_msg* msg) {
        set_tcp_no_delay(msg);  // a connection we opened for the call
        // Our own tag is in the responses to the INVITE we sent.
        if (!incoming && !msg->req && local_tag.empty()) local_tag = text(msg->from.tag);
        peer_host = host_of(&msg->src);
        peer_port = sa_port(&msg->src);
        transport = transport_of(msg->tp);
        if (const struct sip_hdr* contact = sip_msg_hdr(msg, SIP_HDR_CONTACT)) remote_contact = text(contact->val);
    }
};

// libre's session handlers; `arg` is the Call.
struct CallHandlers {
    static int offer(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
        auto* call = static_cast<LibreCalls::Call*>(arg);
        if (call->ended) return ECONNRESET;
        int err = 0;
        if (has_body(msg)) {
            if ((err = decode_sdp(call->sdp, msg, true))) return err;
            if (call->stream && call->stream->check_offer() != kSuccess) return EPROTO;
            err = sdp_encode(descp, call->sdp, false);
        } else {
            // An offerless re-INVITE: our offer goes in the 200, the answer in the ACK.
            err = sdp_encode(descp, call->sdp, true);
        }
        if (err) return err;
        if (has_body(msg)) call->owner->negotiated(*call);
        return 0;
    }

    static int answer(const struct sip_msg* msg, void* arg) {
        auto* call = static_cast<LibreCalls::Call*>(arg);
        if (call->ended) return 0;
        if (!has_body(msg)) return 0;
        if (int err = decode_sdp(call->sdp, msg, false)) return err;
        call->owner->negotiated(*call);
        return 0;
    }

    static void progress(const struct sip_msg* msg, void* arg) {
        auto* call = static_cast<LibreCalls::Call*>(arg);
        if (call->ended || msg->scode <= 100) return;
        call->learn_peer(msg);
        call->remote_tag = text(msg->to.tag);
        call->last_status = msg->scode;
        call->last_status_text = text(msg->reason);
        // Early media: an answer in a provisional response is used at once.
        if (has_body(msg) && decode_sdp(call->sdp, msg, false) == 0) call->owner->negotiated(*call);
        if (call->ended) return;
        call->owner->set_state(*call, InviteState::Early);
    }

    static void established(const struct sip_msg* msg, void* arg) {
        auto* call = static_cast<LibreCalls::Call*>(arg);
        if (call->ended) return;
        LibreCalls& calls = *call->owner;
        if (!call->incoming) {
            call->learn_peer(msg);
            call->remote_tag = text(msg->to.tag);
            call->last_status = msg->scode;
            call->last_status_text = text(msg->reason);
            calls.set_state(*call, InviteState::Connecting);
            if (call->ended) return;
        }
        calls.set_state(*call, InviteState::Confirmed);
    }

    static void closed(int err, const struct sip_msg* msg, void* arg) {
        auto* call = static_cast<LibreCalls::Call*>(arg);
        if (call->ended) return;
        LibreCalls& calls = *call->owner;
        if (msg) {
            call->last_status = msg->scode;
            call->last_status_text = text(msg->reason);
            if (!call->incoming && (msg->scode == 401 || msg->scode == 407) && retry_with_digest(*call, msg)) return;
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
    static void log_media_refusal(const LibreCalls::Call& call, const struct sip_msg* msg) {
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
    static bool retry_with_digest(LibreCalls::Call& call, const struct sip_msg* msg) {
        if (call.auth_rounds >= kMaxAuthRounds) return false;
        const bool proxy = msg->scode == 407;
        const struct sip_hdr* hdr = sip_msg_hdr(msg, proxy ? SIP_HDR_PROXY_AUTHENTICATE : SIP_HDR_WWW_AUTHENTICATE);
        if (!hdr) return false;
        struct httpauth_digest_chall chall;
        if (httpauth_digest_challenge_decode(&chall, &hdr->val)) return false;
        DigestChallenge challenge{text(chall.realm), text(chall.nonce), text(chall.opaque), text(chall.algorithm),
                                  text(chall.qop), false};
        const Credential* cred = nullptr;
        for (const auto& c : call.account.credentials)
            if (c.data_type == Credential::DataType::Digest && (c.realm == "*" || c.realm == challenge.realm)) {
                cred = &c;
                break;
            }
        if (!cred) return false;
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
        call.spent_sessions.push_back(call.sess);
        call.sess = nullptr;
        return call.owner->connect(call, line) == kSuccess;
    }

    static int refer_send(enum sip_transp tp, const struct sa* src, const struct sa*, struct mbuf* mb, void* arg) {
        auto* call = static_cast<LibreCalls::Call*>(arg);
        return mbuf_printf(mb, "Contact: <sip:%s@%J%s>\r\n", call->account.contact_user.c_str(), src,
                           sip_transp_param(tp));
    }

    static void refer_response(int err, const struct sip_msg* msg, void* arg) {
        auto* call = static_cast<LibreCalls::Call*>(arg);
        if (call->ended || (msg && msg->scode < 200)) return;
        if (!err && msg && msg->scode < 300) return;  // accepted: the NOTIFYs tell the rest
        call->transfer_pending = false;
        const int code = msg ? msg->scode : (err == ETIMEDOUT ? 408 : 500);
        call->owner->report_transfer(*call, code, msg ? text(msg->reason) : reason_for(code), true);
    }

    // The referrer ended the subscription (or its NOTIFYs failed): the
    // placed call goes on, unreported.
    static void referral_closed(int, const struct sip_msg*, void* arg) {
        auto* call = static_cast<LibreCalls::Call*>(arg);
        call->referral = static_cast<struct sipnot*>(mem_deref(call->referral));
    }

    static void ice_timer(void* arg) {
        auto* call = static_cast<LibreCalls::Call*>(arg);
        if (call->ended || !call->ice_reoffer_due) return;
        call->ice_reoffer_due = false;
        if (Status s = call->owner->reinvite(call->id, 0); s != kSuccess)
            dbg_printf(DBG_WARNING, "call %d: updated ICE offer not sent (%d)\n", call->id, s);
    }

    static void media_timer(void* arg) {
        auto* call = static_cast<LibreCalls::Call*>(arg);
        if (call->ended) return;
        const auto& cb = call->owner->ctx_.callbacks.on_call_media_state;
        if (cb) cb(call->id);
    }
};

LibreCalls::LibreCalls(CallContext context)
    : ctx_(std::move(context)), reap_timer_(std::make_unique<struct tmr>()), rest_timer_(std::make_unique<struct tmr>()) {
    tmr_init(reap_timer_.get());
    tmr_init(rest_timer_.get());
}

LibreCalls::~LibreCalls() {
    tmr_cancel(reap_timer_.get());
    tmr_cancel(rest_timer_.get());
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
    if (int err = sdp_session_alloc(&call.sdp, &laddr)) return from_errno(err);
    // A call without its audio stream fails: an offer we could not carry
    // would be a call nobody hears.
    Status status = kENotFound;
    const auto srtp = use_srtp == 2 ? media::SrtpMode::Mandatory
                      : use_srtp == 1 ? media::SrtpMode::Optional
                                      : media::SrtpMode::Disabled;
    if (ctx_.media) call.stream = media::AudioStream::create(ctx_.media->streams(), call.sdp, laddr, srtp, &status);
    if (!call.stream) {
        dbg_printf(DBG_WARNING, "call %d: no audio stream (%d)\n", call.id, status);
        return status == kSuccess ? kEUnknown : status;
    }
    std::vector<media::MappedAddress> reflexive;
    if (ctx_.stun) reflexive = media::apply_public_addresses(*ctx_.stun, *call.stream, call.sdp);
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
    if (call.state == InviteState::Confirmed) tmr_start(&call.ice_timer, 0, CallHandlers::ice_timer, &call);
}

Status LibreCalls::connect(Call& call, const std::string& authorization) {
    struct mbuf* desc = nullptr;
    if (int err = sdp_encode(&desc, call.sdp, true)) return from_errno(err);
    std::vector<const char*> routes;
    for (const auto& r : call.account.routes) routes.push_back(r.c_str());
    if (ctx_.expect_tls_host) ctx_.expect_tls_host(call.account.tls_host);
    const int err = sipsess_connect(
        &call.sess, ctx_.sessions, call.target.c_str(), call.account.display.empty() ? nullptr : call.account.display.c_str(),
        call.account.aor.c_str(), call.account.contact_user.c_str(), routes.empty() ? nullptr : routes.data(),
        static_cast<uint32_t>(routes.size()), kSdpType, desc, plain_password, call.auth, true, CallHandlers::offer,
        CallHandlers::answer, CallHandlers::progress, CallHandlers::established, nullptr, nullptr, CallHandlers::closed,
        &call, "%s%s%s", ctx_.allow_header.c_str(), authorization.c_str(), call.invite_headers.c_str());
    if (ctx_.expect_tls_host) ctx_.expect_tls_host({});
    mem_deref(desc);
    if (err) return from_errno(err);
    call.call_id = sip_dialog_callid(sipsess_dialog(call.sess));
    call.local_tag.clear();
    return kSuccess;
}

void LibreCalls::set_state(Call& call, InviteState state) {
    call.state = state;
    if (state == InviteState::Confirmed && call.ice_reoffer_due)
        tmr_start(&call.ice_timer, 0, CallHandlers::ice_timer, &call);
    if (ctx_.callbacks.on_call_state) ctx_.callbacks.on_call_state(call.id);
    follow_referral(call);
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
            (void)hangup(referrer->id, 0, "");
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
    if (!referrer.referral) return;
    struct mbuf* mb = mbuf_alloc(128);
    int err = mb ? mbuf_printf(mb, "SIP/2.0 %d %s\r\n", code, reason.empty() ? reason_for(code) : reason.c_str())
                 : ENOMEM;
    if (!err) {
        mb->pos = 0;
        err = sipevent_notify(referrer.referral, mb, final ? SIPEVENT_TERMINATED : SIPEVENT_ACTIVE,
                              SIPEVENT_NORESOURCE, 0);
    }
    mem_deref(mb);
    if (err) dbg_printf(DBG_WARNING, "call %d: transfer report not sent (%m)\n", referrer.id, err);
    // A terminated notifier keeps itself until its last NOTIFY is answered.
    if (final) referrer.referral = static_cast<struct sipnot*>(mem_deref(referrer.referral));
}

void LibreCalls::report_media_later(Call& call) {
    tmr_start(&call.media_timer, 0, CallHandlers::media_timer, &call);
}

// After each completed offer/answer: the stream follows the new agreement,
// and the call's media status is read from the negotiated line.
void LibreCalls::negotiated(Call& call) {
    if (call.stream) {
        const Status s = call.stream->apply_negotiation();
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

void LibreCalls::report_transfer(Call& call, int code, const std::string& status_text, bool final) {
    const auto& cb = ctx_.callbacks.on_call_transfer_status;
    if (!cb) return;
    bool cont = !final;
    cb(call.id, code, status_text, final, &cont);
}

void LibreCalls::retire(Call& call) {
    call.ended = true;
    if (Call* placed = call.referral_call >= 0 ? find(call.referral_call) : nullptr)
        if (placed->referred_by == call.id) placed->referred_by = -1;
    tmr_cancel(&call.media_timer);
    tmr_cancel(&call.ice_timer);
    auto it = calls_.find(call.id);
    if (it == calls_.end() || it->second.get() != &call) return;
    retired_.push_back(std::move(it->second));
    calls_.erase(it);
    tmr_start(reap_timer_.get(), 0, &LibreCalls::on_reap, this);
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
        if (!tmr_isrunning(rest_timer_.get()) || tmr_get_expire(rest_timer_.get()) > kRestMs)
            tmr_start(rest_timer_.get(), kRestMs, &LibreCalls::on_rest, this);
    }
}

void LibreCalls::on_reap(void* arg) { static_cast<LibreCalls*>(arg)->reap(); }

void LibreCalls::on_rest(void* arg) {
    auto* self = static_cast<LibreCalls*>(arg);
    if (!self->calls_.empty()) return;
    const std::uint64_t now = tmr_jiffies();
    if (now < self->rest_due_ms_) {
        tmr_start(self->rest_timer_.get(), self->rest_due_ms_ - now, &LibreCalls::on_rest, self);
        return;
    }
    orl::release_free_heap();
    if (std::exchange(self->rested_once_, true)) return;
    self->rest_due_ms_ = now + kTransactionsGoneMs;
    tmr_start(self->rest_timer_.get(), kTransactionsGoneMs, &LibreCalls::on_rest, self);
}

void LibreCalls::incoming(const struct sip_msg* msg) {
    const std::string user = text(msg->uri.user);
    const std::optional<int> acc_id = ctx_.account_for_user ? ctx_.account_for_user(user) : std::nullopt;
    std::optional<CallAccount> acc = acc_id && ctx_.account ? ctx_.account(*acc_id) : std::nullopt;
    if (!acc) {
        (void)sip_treply(nullptr, ctx_.sip, msg, 404, "Not Found");
        return;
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
    if (prepare_media(*call, acc->use_srtp, !has_body(msg)) != kSuccess) {
        (void)sip_treply(nullptr, ctx_.sip, msg, 500, "Server Internal Error");
        return;
    }
    call->offer_in_invite = has_body(msg);
    if (call->offer_in_invite) {
        const struct sdp_media* m = nullptr;
        if (decode_sdp(call->sdp, msg, true) == 0) m = call->line();
        std::string shortfall;
        if (!m) shortfall = "the offer has no audio we can read";
        else if (call->stream->check_offer(&shortfall) == kSuccess && !sdp_media_rformat(m, nullptr))
            shortfall = acc->use_srtp == 0 && offers_only_srtp_audio(call->sdp)
                            ? "SRTP is disabled for the account and the offer's audio is SRTP only"
                            : "the offer has no audio format we support";
        if (!shortfall.empty()) {
            dbg_printf(DBG_WARNING, "incoming call from %r refused with 488: %s\n", &msg->from.auri, shortfall.c_str());
            (void)sip_treply(nullptr, ctx_.sip, msg, 488, "Not Acceptable Here");
            return;
        }
    }
    call->auth = make_auth_data(acc->credentials);
    if (!call->auth) {
        (void)sip_treply(nullptr, ctx_.sip, msg, 500, "Server Internal Error");
        return;
    }
    call->account = std::move(*acc);
    call->call_id = text(msg->callid);
    call->remote_info = name_addr(msg->from.dname, msg->from.auri);
    call->remote_tag = text(msg->from.tag);
    call->local_info = name_addr(msg->to.dname, msg->to.auri);
    call->learn_peer(msg);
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
    const int err = sipsess_accept(&call.sess, ctx_.sessions, msg, 180, "Ringing", call.account.contact_user.c_str(),
                                   kSdpType, nullptr, plain_password, call.auth, true, CallHandlers::offer,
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
    return true;
}

// The live call a Replaces header names (RFC 3891), or -1 with the refusal.
// Its tags are the sender's view of the dialog: to-tag is ours.
int LibreCalls::replaced_call(const struct sip_msg* msg, unsigned* code, const char** reason) const {
    const struct sip_hdr* hdr = sip_msg_hdr(msg, SIP_HDR_REPLACES);
    std::optional<ReplacesTarget> target;
    if (sip_msg_hdr_count(msg, SIP_HDR_REPLACES) == 1) target = parse_replaces(text(hdr->val));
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

bool LibreCalls::take_refer(const struct sip_msg* msg) {
    if (pl_strcmp(&msg->met, "REFER")) return false;
    // Out of a dialog a REFER would have the phone dial anybody for anybody.
    if (!pl_isset(&msg->to.tag)) {
        (void)sip_reply(ctx_.sip, msg, 403, "Forbidden");
        return true;
    }
    Call* call = nullptr;
    for (const auto& [id, c] : calls_)
        if (c->sess && sip_dialog_cmp(sipsess_dialog(c->sess), msg)) call = c.get();
    if (!call) {
        (void)sip_reply(ctx_.sip, msg, 481, "Call/Transaction Does Not Exist");
        return true;
    }
    // The dialog's identifiers are no secret to whoever saw them pass: the
    // request must also come from where the call's own signalling does.
    if (host_of(&msg->src) != call->peer_host || sa_port(&msg->src) != call->peer_port ||
        call->state != InviteState::Confirmed) {
        (void)sip_reply(ctx_.sip, msg, 403, "Forbidden");
        return true;
    }
    if (!sip_dialog_rseq_valid(sipsess_dialog(call->sess), msg)) {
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
    std::string uri_headers = text(addr.uri.headers);  // with its leading '?'
    if (!uri_headers.empty()) uri_headers.erase(0, 1);
    const std::optional<std::string> replaces = refer_to_replaces(uri_headers);
    if (!sip_scheme || !invite || !replaces) {
        (void)sip_reply(ctx_.sip, msg, 403, "Forbidden");
        return true;
    }
    // The Request-URI: the Refer-To's URI without its headers and method
    // (libre keeps each part's leading ';' or '?').
    const std::string auri = text(addr.auri);
    std::string target = auri.substr(0, auri.find('?'));
    if (pl_isset(&addr.uri.params)) {
        target = auri.substr(0, static_cast<std::size_t>(addr.uri.params.p - addr.auri.p));
        std::string params = text(addr.uri.params);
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
    if (int err = sipevent_accept(&call->referral, sock, msg, sipsess_dialog(call->sess), nullptr, 202, "Accepted", 1,
                                  60, 60, call->account.contact_user.c_str(), "message/sipfrag;version=2.0",
                                  plain_password, call->auth, true, CallHandlers::referral_closed, call, nullptr)) {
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
        const std::string value = text(by->val);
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

void LibreCalls::observe_sent(const struct sip_msg* msg) {
    for (auto& [id, call] : calls_) {
        if (!call->local_tag.empty() || !same(msg->callid, call->call_id)) continue;
        if (call->incoming && !msg->req && !pl_strcmp(&msg->cseq.met, "INVITE")) call->local_tag = text(msg->to.tag);
    }
}

bool LibreCalls::awaits_sent_tag() const {
    for (const auto& [id, call] : calls_)
        if (call->incoming && call->local_tag.empty()) return true;
    return false;
}

bool LibreCalls::owns_dialog(const struct sip_msg* msg) const {
    for (const auto& [id, call] : calls_)
        if (call->sess && sip_dialog_cmp(sipsess_dialog(call->sess), msg)) return true;
    return false;
}

bool LibreCalls::take_transfer_notify(const struct sip_msg* msg) {
    if (pl_strcmp(&msg->met, "NOTIFY")) return false;
    Call* call = nullptr;
    for (const auto& [id, c] : calls_)
        if (c->sess && sip_dialog_cmp(sipsess_dialog(c->sess), msg)) call = c.get();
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
    report_transfer(*call, code, text(reason_pl), final);
    return true;
}

void LibreCalls::close_all() {
    std::vector<int> ids;
    for (const auto& [id, call] : calls_) ids.push_back(id);
    for (int id : ids) {
        Call* call = find(id);
        if (!call) continue;
        set_state(*call, InviteState::Disconnected);
        retire(*call);
    }
    tmr_cancel(reap_timer_.get());
    reap();
}

Status LibreCalls::make_call(int acc_id, const std::string& dst_uri, const std::string& user_data, int* call_id) {
    return place_call(acc_id, dst_uri, {}, user_data, call_id);
}

Status LibreCalls::place_call(int acc_id, const std::string& dst_uri, const std::string& invite_headers,
                              const std::string& user_data, int* call_id) {
    std::optional<CallAccount> acc = ctx_.account ? ctx_.account(acc_id) : std::nullopt;
    if (!acc) return kEInvalidArg;
    struct uri uri;
    struct pl pl;
    pl_set_str(&pl, dst_uri.c_str());
    if (dst_uri.empty() || uri_decode(&uri, &pl) || !pl_isset(&uri.host)) return kEInvalidUri;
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
    call->auth = make_auth_data(call->account.credentials);
    if (!call->auth) return kENoMem;
    if (Status s = connect(*call, {}); s != kSuccess) return s;

    call->local_info = call->account.uri;
    call->remote_info = fmt::format("<{}>", dst_uri);
    call->peer_host = text(uri.host);
    call->peer_port = uri.port ? uri.port : 5060;
    struct pl tp;
    if (msg_param_decode(&uri.params, "transport", &tp) == 0)
        call->transport = !pl_strcasecmp(&tp, "tcp") ? TransportType::Tcp
                          : !pl_strcasecmp(&tp, "tls") ? TransportType::Tls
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
    Call* call = find(call_id);
    if (!call) return kENotFound;
    if (code >= 300) return hangup(call_id, code, reason);
    if (!call->incoming || (call->state != InviteState::Incoming && call->state != InviteState::Early))
        return kEInvalidOp;
    if (code == 0) code = 200;
    const char* phrase = reason.empty() ? reason_for(code) : reason.c_str();
    if (code < 200) {
        if (int err = sipsess_progress(call->sess, static_cast<uint16_t>(code), phrase, nullptr, nullptr))
            return from_errno(err);
        call->last_status = static_cast<int>(code);
        call->last_status_text = phrase;
        set_state(*call, InviteState::Early);
        return kSuccess;
    }
    struct mbuf* desc = nullptr;
    if (int err = sdp_encode(&desc, call->sdp, !call->offer_in_invite)) return from_errno(err);
    const int err = sipsess_answer(call->sess, static_cast<uint16_t>(code), phrase, desc, "%s", ctx_.allow_header.c_str());
    mem_deref(desc);
    if (err) return from_errno(err);
    call->last_status = static_cast<int>(code);
    call->last_status_text = phrase;
    if (call->offer_in_invite) negotiated(*call);
    set_state(*call, InviteState::Connecting);
    return kSuccess;
}

Status LibreCalls::hangup(int call_id, unsigned code, const std::string& reason) {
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
        if (call->sess)
            if (int err = sipsess_reject(call->sess, static_cast<uint16_t>(code), phrase, nullptr))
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
    struct mbuf* desc = nullptr;
    if (int err = sdp_encode(&desc, call.sdp, true)) return from_errno(err);
    const int err = sipsess_modify(call.sess, desc);
    mem_deref(desc);
    return from_errno(err);
}

Status LibreCalls::set_hold(int call_id) {
    Call* call = find(call_id);
    return call ? offer_direction(*call, true) : kENotFound;
}

Status LibreCalls::reinvite(int call_id, unsigned options) {
    Call* call = find(call_id);
    if (!call) return kENotFound;
    const struct sdp_media* m = call->line();
    const bool stay_held = !(options & kCallUnhold) && m && !(sdp_media_ldir(m) & SDP_RECVONLY);
    return offer_direction(*call, stay_held);
}

Status LibreCalls::transfer(int call_id, const std::string& dest_uri) {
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
    if (!call->refer_auth) {
        if (int err = sip_auth_alloc(&call->refer_auth, plain_password, call->auth, true)) return from_errno(err);
    }
    call->refer = static_cast<struct sip_request*>(mem_deref(call->refer));
    const int err = sip_drequestf(&call->refer, ctx_.sip, true, "REFER", sipsess_dialog(call->sess), 0,
                                  call->refer_auth, CallHandlers::refer_send, CallHandlers::refer_response, call,
                                  "Refer-To: <%s>\r\n"
                                  "Referred-By: <%s>\r\n"
                                  "Content-Length: 0\r\n"
                                  "\r\n",
                                  dest_uri.c_str(), call->account.aor.c_str());
    if (err) return from_errno(err);
    call->transfer_pending = true;
    return kSuccess;
}

Status LibreCalls::transfer_replaces(int call_id, int dest_call_id) {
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

Status LibreCalls::get_info(int call_id, CallInfo* info) const {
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
    info->conf_slot = call->stream ? call->stream->conf_slot() : -1;
    if (const struct sdp_media* m = call->line()) {
        CallMediaEntry entry;
        entry.is_audio = true;
        entry.dir = call->media_status == CallMediaStatus::None ? MediaDir::None : media_dir(sdp_media_dir(m));
        entry.conf_slot = info->conf_slot;
        info->media.push_back(entry);
    }
    info->transport = call->transport;
    info->peer_host = call->peer_host;
    info->peer_port = call->peer_port;
    info->user_data = call->user_data;
    return kSuccess;
}

Status LibreCalls::enum_calls(std::vector<int>* ids, unsigned max_count) const {
    ids->clear();
    for (const auto& [id, call] : calls_) {
        if (ids->size() >= max_count) break;
        ids->push_back(id);
    }
    return kSuccess;
}

Status LibreCalls::dial_dtmf(int call_id, const std::string& digits) {
    Call* call = find(call_id);
    if (!call) return kENotFound;
    return call->stream ? call->stream->send_dtmf(digits) : kEInvalidOp;
}

Status LibreCalls::stream_info(int call_id, unsigned med_idx, StreamInfo* info) const {
    const Call* call = find(call_id);
    if (!call) return kENotFound;
    if (med_idx != 0 || !call->stream) return kEInvalidArg;
    return call->stream->info(info);
}

Status LibreCalls::stream_stat(int call_id, unsigned med_idx, StreamStat* stat) const {
    const Call* call = find(call_id);
    if (!call) return kENotFound;
    if (med_idx != 0 || !call->stream) return kEInvalidArg;
    return call->stream->stat(stat);
}

Status LibreCalls::dump(int call_id, bool with_media, std::string* out) const {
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
