#pragma once
// The calls of the libre stack: INVITE sessions on libre's sipsess, their
// offer/answer on an SDP session of their own, and the audio stream each one
// owns. Everything here runs on the libre loop thread; LibreStack hops there
// before calling in. The call itself is in libre_call.h; the operations in
// libre_calls.cpp, the sessions in libre_call_sessions.cpp and transfers in
// libre_transfer.cpp.
//
// Callbacks are raised on the loop thread. Those the engine expects inside an
// operation (calling inside make_call, connecting inside answer, disconnected
// inside hangup, and whatever an incoming-call callback does nested) are
// raised before the operation returns; a call that ended reports no later
// state. Media reports are raised from a zero timer after the libre handler
// that completed the offer/answer has returned, so a callback may start a new
// offer without crossing the one in progress.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sip/media/libre_ref.h"
#include "sip/stack/challenge_gate.h"
#include "sip/stack/loop_thread.h"
#include "sip/stack/message_head.h"
#include "sip/stack/stack.h"

struct sip;
struct sip_msg;
struct sipevent_sock;
struct sipsess_sock;

namespace media {
class StunMapper;
}

namespace sipstack {

class LibreMedia;

// Which incoming calls ring, and for how long.
struct IncomingRules {
    // A call still ringing after this is answered 480 (a PBX gives up about then).
    std::uint64_t no_answer_ms = 120'000;
    // Calls from sources other than an account's PBX up at once, ringing or
    // answered. Whatever else is up, one slot stays free for the user's own
    // calls and one for a call over a connection from the PBX.
    unsigned max_foreign_ringing = 3;
    // While an account is registered, only its PBX's calls are taken;
    // another source's INVITE is refused 403 and never announced. Over UDP
    // the PBX's address is only claimed: a second call from it while the
    // first is up is refused too.
    bool pbx_only = false;
};

// What a call needs to know of its account.
struct CallAccount {
    int id = -1;
    std::string uri;           // the account's name-addr, as configured
    std::string aor;           // its bare URI
    std::string display;
    std::string contact_user;
    std::vector<std::string> routes;
    std::vector<Credential> credentials;
    std::string tls_host;
    int use_srtp = 0;  // 0 disabled, 1 optional, 2 mandatory
};

struct CallContext {
    struct sip* sip = nullptr;
    struct sipsess_sock* sessions = nullptr;
    LibreMedia* media = nullptr;
    Callbacks callbacks;
    unsigned max_calls = 4;
    std::string media_address;  // where RTP binds and what the SDP names
    // When set, each call's SDP names the public addresses this STUN server sees.
    std::shared_ptr<media::StunMapper> stun;
    // Each call's audio does ICE, with a host candidate per socket and the
    // STUN address as a reflexive one.
    bool ice = false;
    std::string allow_header;   // the methods we take in a dialog
    std::function<std::optional<CallAccount>(int acc_id)> account;
    // The account an incoming call belongs to: the one whose PBX sent it,
    // else the one whose user is the Request-URI's.
    std::function<std::optional<int>(const PeerAddress& source, const std::string& user)> account_for_incoming;
    // Whether some account is registered now.
    std::function<bool()> any_registered;
    // Decides every challenge, and knows the accounts' PBXes by address.
    std::shared_ptr<ChallengeGate> gate;
    // Admission of incoming calls (see IncomingRules).
    IncomingRules incoming_rules;
    // The host a TLS connection opened by the next send must prove.
    std::function<void(const std::string& host)> expect_tls_host;
    // The stack's one SUBSCRIBE/NOTIFY socket, whose NOTIFYs report on a
    // transfer we were asked for; null when presence is down.
    std::function<struct sipevent_sock*()> event_socket;
};

class LibreCalls {
public:
    explicit LibreCalls(CallContext context);
    ~LibreCalls();
    LibreCalls(const LibreCalls&) = delete;
    LibreCalls& operator=(const LibreCalls&) = delete;

    // A new INVITE from sipsess_listen.
    void incoming(const struct sip_msg* msg);
    // Every message we send: our tag of an incoming call's dialog is only
    // seen in the responses libre sends.
    void observe_sent(const MessageHead& sent);
    // Whether some incoming call has yet to learn its tag from what we send.
    bool awaits_sent_tag() const;
    // True when a live call's dialog takes this in-dialog request.
    bool owns_dialog(const struct sip_msg* msg) const;
    // A target refresh that would take a call whose session holds
    // credentials away from the account's PBX: refused here (true), since
    // libre would send them along to the new target.
    bool refuse_target_move(const struct sip_msg* msg);
    // A NOTIFY on a call's dialog reporting a transfer we asked for: answered
    // and reported here (true), since the session layer does not take NOTIFY.
    bool take_transfer_notify(const struct sip_msg* msg);
    // Every REFER, answered here (true): one from a call's own peer in the
    // call's dialog transfers us to its Refer-To; any other is refused.
    bool take_refer(const struct sip_msg* msg);
    // Shutdown: every call reports disconnected, then its session says goodbye.
    void close_all();
    void set_pbx_only(bool on) { ctx_.incoming_rules.pbx_only = on; }

    // `user_data` is the caller's name for the call, in its CallInfo from the first report on.
    // With `replaces`, the INVITE takes over that dialog (a pickup);
    // kEInvalidArg when its ids cannot travel in the header.
    Status make_call(int acc_id, const std::string& dst_uri, const std::string& user_data, int* call_id,
                     const std::optional<ReplacesTarget>& replaces = std::nullopt);
    Status answer(int call_id, unsigned code, const std::string& reason);
    Status hangup(int call_id, unsigned code, const std::string& reason);
    Status set_hold(int call_id);
    Status reinvite(int call_id, unsigned options);
    // A REFER to the other party; its progress comes as transfer reports.
    Status transfer(int call_id, const std::string& dest_uri);
    // The same, asking the other party to replace `dest_call_id`'s dialog.
    Status transfer_replaces(int call_id, int dest_call_id);
    Status get_info(int call_id, CallInfo* info) const;
    Status list_calls(std::vector<int>* ids, unsigned max_count) const;
    Status dial_dtmf(int call_id, const std::string& digits);
    Status stream_info(int call_id, unsigned med_idx, StreamInfo* info) const;
    Status stream_stat(int call_id, unsigned med_idx, StreamStat* stat) const;
    Status dump(int call_id, bool with_media, std::string* text) const;

    struct Call;

private:
    friend struct CallHandlers;

    Call* find(int call_id) const;
    int free_id() const;
    // `offering`: we write the first offer, and so control ICE.
    Status prepare_media(Call& call, int use_srtp, bool offering);
    void ice_concluded(Call& call, bool reoffer);
    Status connect(Call& call, const std::string& authorization);
    Status place_call(int acc_id, const std::string& dst_uri, const std::string& invite_headers,
                      const std::string& user_data, int* call_id);
    int replaced_call(const struct sip_msg* msg, unsigned* code, const char** reason) const;
    // Who an incoming INVITE is from, by what its transport proves.
    enum class Caller { Stranger, ClaimsPbx, ProvenPbx };
    // Whether an incoming INVITE may ring; false when it was refused here.
    bool admit(const struct sip_msg* msg, Caller caller, const PeerAddress& source);
    // The session of an incoming call, ringing; false when it could not be made (the call has ended).
    bool accept(Call& call, const struct sip_msg* msg);
    void take_over(Call& call, int replaced_id);
    void follow_referral(Call& placed);
    Status send_refer(Call& call);
    void notify_referrer(Call& referrer, int code, const std::string& reason, bool final);
    void set_state(Call& call, InviteState state);
    void report_media_later(Call& call);
    void report_transfer(Call& call, int code, const std::string& text, bool final);
    void negotiated(Call& call);
    Status offer_direction(Call& call, bool hold);
    void retire(Call& call);
    void reap();
    static void on_reap(void* arg);
    static void on_rest(void* arg);

    CallContext ctx_;
    std::map<int, std::unique_ptr<Call>> calls_;
    std::vector<std::unique_ptr<Call>> retired_;
    libre::Timer reap_timer_;
    // Runs once no call has been up for a while.
    libre::Timer rest_timer_;
    bool rested_once_ = false;
    std::uint64_t rest_due_ms_ = 0;  // on libre's clock
    int next_id_ = 0;
};

}  // namespace sipstack
