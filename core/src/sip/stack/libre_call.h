#pragma once
// One call of LibreCalls, and libre's handlers for it, shared by the files
// of the calls' jobs: libre_calls.cpp (the table and the operations),
// libre_call_sessions.cpp (incoming INVITEs, the session's reports) and
// libre_transfer.cpp (REFER, both ways). Loop thread only.
//
// Include only from those files, after the standard headers: libre's
// headers, included last here, define macros that upset the standard library.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sip/media/audio_stream.h"
#include "sip/stack/libre_calls.h"
#include "sip/media/libre_ref.h"

#include <re.h>

namespace sipstack {

inline constexpr const char* kSdpType = "application/sdp";

// The standard reason phrase of a status code.
const char* reason_for(unsigned code);

// The transport libre names, UDP for one it has no name for.
TransportType transport_of(enum sip_transp tp);

// Credentials the session layer may use on its own: libre answers
// challenges to the requests it sends inside a dialog (and to the first
// INVITE) from plain passwords. What it holds outlives the call, since a
// session can linger after its call has ended.
struct AuthData {
    std::vector<Credential>* credentials;
    int acc_id;
    // Asked for every challenge: only the account's PBX gets a digest of the password.
    std::shared_ptr<ChallengeGate>* gate;
    // libre keeps what it was given for the session's later requests.
    bool gave_credentials;
};
// A libre object (so that libre's sessions may hold it too); null when out of memory.
AuthData* make_auth_data(const std::vector<Credential>& credentials, int acc_id,
                         const std::shared_ptr<ChallengeGate>& gate);
// The request a response answers, as the gate knows requests.
RequestKey request_key(const struct sip_msg* msg);
// libre's credential handler over AuthData.
int plain_password(char** username, char** password, const char* realm, void* arg);

struct LibreCalls::Call {
    LibreCalls* owner = nullptr;
    int id = -1;
    int acc_id = -1;
    bool incoming = false;
    bool ended = false;
    InviteState state = InviteState::Null;
    int last_status = 0;
    std::string last_status_text;

    libre::Ref<struct sipsess> sess;
    libre::Ref<AuthData> auth;
    libre::Ref<struct sdp_session> sdp;
    std::unique_ptr<media::AudioStream> stream;
    bool offer_in_invite = false;
    CallMediaStatus media_status = CallMediaStatus::None;
    libre::Timer media_timer;
    // An updated offer naming the path ICE chose, sent once the call is up.
    libre::Timer ice_timer;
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
    // An incoming call from none of the accounts' PBXes.
    bool foreign = false;
    // Where an incoming INVITE came from, as its transport gave it.
    PeerAddress caller_source;
    // An incoming call over a connection from its own account's PBX.
    bool from_proven_pbx = false;
    // The wait before an answer that the incoming INVITE's headers ask for.
    std::optional<std::uint32_t> answer_after;
    // The dialog has a route set: its first hop stays whatever the remote target becomes.
    bool routed = false;
    // An incoming call still ringing is ended after the no-answer time.
    libre::Timer no_answer_timer;

    // Outgoing: what a new INVITE after a challenge needs.
    CallAccount account;
    std::string target;
    unsigned auth_rounds = 0;
    unsigned nonce_count = 0;
    std::vector<libre::Ref<struct sipsess>> spent_sessions;

    // A transfer in progress: the REFER, then the NOTIFYs that report on it.
    libre::Ref<struct sip_request> refer;
    libre::Ref<struct sip_auth> refer_auth;
    std::string refer_target;
    unsigned refer_rounds = 0;
    bool transfer_pending = false;

    // A transfer our peer asked of us: the subscription its NOTIFYs go on,
    // and the call placed for it.
    libre::Ref<struct sipnot> referral;
    int referral_call = -1;
    // Once the transfer's call is up: the subscription's last NOTIFY, held
    // until it is answered, and the timer that looks for that answer
    // before this call ends.
    libre::Ref<struct sipnot> final_report;
    libre::Timer final_report_timer;
    unsigned final_report_checks = 0;
    // On a call placed for such a transfer: the call that asked for it.
    int referred_by = -1;
    // Headers our INVITE carries besides the usual ones (a transfer's Replaces).
    std::string invite_headers;
    // The engine's name for a call it placed.
    std::string user_data;

    ~Call();

    struct sdp_media* line() const { return stream ? stream->sdp_media() : nullptr; }
    void learn_peer(const struct sip_msg* msg);
};

// libre's handlers; `arg` is the Call.
struct CallHandlers {
    // The session (libre_call_sessions.cpp).
    static int offer(struct mbuf** descp, const struct sip_msg* msg, void* arg);
    static int answer(const struct sip_msg* msg, void* arg);
    static void progress(const struct sip_msg* msg, void* arg);
    static void established(const struct sip_msg* msg, void* arg);
    static void closed(int err, const struct sip_msg* msg, void* arg);
    static void log_media_refusal(const LibreCalls::Call& call, const struct sip_msg* msg);
    static bool retry_with_digest(LibreCalls::Call& call, const struct sip_msg* msg);
    static void ice_timer(void* arg);
    static void media_timer(void* arg);
    static void no_answer(void* arg);
    // Transfers (libre_transfer.cpp).
    static int refer_send(enum sip_transp tp, const struct sa* src, const struct sa* dst, struct mbuf* mb, void* arg);
    static void refer_response(int err, const struct sip_msg* msg, void* arg);
    static void referral_closed(int err, const struct sip_msg* msg, void* arg);
    static void final_report_timer(void* arg);
};

}  // namespace sipstack
