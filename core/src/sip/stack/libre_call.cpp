/*
 * Supplies the helpers that the call code shares: status phrases, the credentials libre may use by
 * itself, and the teardown and peer details of a call. make_auth_data packs credentials and gate
 * into a libre object, which libre later passes to plain_password when a challenge arrives. That
 * handler releases a password only after the gate agrees, and notes that it did so.
 */
#include <string>
#include <string_view>
#include <vector>

#include "sip/stack/credential_lookup.h"
#include "sip/stack/libre_text.h"
#include "sip/stack/tcp_no_delay.h"

// libre last (through libre_call.h): its headers define macros that upset the standard library.
#include "sip/stack/libre_call.h"
extern "C" {
#include "sip/stack/libre_debug.h"
}

namespace sipstack {

TransportType transport_of(enum sip_transp tp) {
    switch (tp) {
        case SIP_TRANSP_TCP: return TransportType::Tcp;
        case SIP_TRANSP_TLS: return TransportType::Tls;
        default: return TransportType::Udp;
    }
}

namespace {

// libre runs this when the last reference goes and then frees the block itself, so only the two
// heap objects are deleted here.
void destroy_auth_data(void* arg) {
    auto* data = static_cast<AuthData*>(arg);
    delete data->credentials;
    delete data->gate;
}

}  // namespace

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
    // Codes without their own phrase fall back by range: 181 gives "Progress", 202 gives "OK", 415
    // gives "Rejected".
    if (code < 200) return "Progress";
    if (code < 300) return "OK";
    return "Rejected";
}

AuthData* make_auth_data(const std::vector<Credential>& credentials, int acc_id,
                         const std::shared_ptr<ChallengeGate>& gate) {
    // The block is zeroed but no C++ constructor runs in it, which is why the vector and the
    // shared pointer are allocated separately. The zeroing also starts gave_credentials as false.
    auto* data = static_cast<AuthData*>(mem_zalloc(sizeof(AuthData), destroy_auth_data));
    if (!data) return nullptr;
    data->credentials = new std::vector<Credential>(credentials);
    data->acc_id = acc_id;
    data->gate = new std::shared_ptr<ChallengeGate>(gate);
    return data;
}

RequestKey request_key(const struct sip_msg* msg) {
    // A response repeats its request's Call-ID and CSeq, so a 401 yields the key of the INVITE it
    // answers.
    return RequestKey{pl_text(msg->callid), msg->cseq.num, pl_text(msg->cseq.met)};
}

int plain_password(char** username, char** password, const char* realm, void* arg) {
    auto* data = static_cast<AuthData*>(arg);
    // A call that belongs to no account has a negative id and gets no password, whatever the
    // realm.
    if (data->acc_id < 0 || !*data->gate) return EAUTH;
    const std::string_view challenged = realm ? realm : "";
    const Credential* c = credential_for_realm(*data->credentials, challenged, Credential::DataType::PlainPassword);
    if (!c || !(*data->gate)->may_answer(data->acc_id, challenged)) return EAUTH;
    if (str_dup(username, c->username.c_str()) || str_dup(password, c->data.c_str())) return ENOMEM;
    // From here on refuse_target_move checks where a re-INVITE or UPDATE would move an unrouted
    // dialog.
    data->gave_credentials = true;
    return 0;
}

LibreCalls::Call::~Call() {
    // The timer handlers take this Call as their argument, so the timers stop before anything they
    // could use is released.
    no_answer_timer.cancel();
    media_timer.cancel();
    ice_timer.cancel();
    final_report_timer.cancel();
    final_report.reset();
    referral.reset();
    refer.reset();
    refer_auth.reset();
    // The session goes before the stream and the SDP, which its offer and answer handlers work on.
    sess.reset();
    spent_sessions.clear();
    stream.reset();
    sdp.reset();
    auth.reset();
}

void LibreCalls::Call::learn_peer(const struct sip_msg* msg) {
    set_tcp_no_delay(msg);  // a connection we opened for the call
    // Our own tag is in the responses to the INVITE we sent.
    if (!incoming && !msg->req && local_tag.empty()) local_tag = pl_text(msg->from.tag);
    // Progress and establishment both come through here on outgoing calls, so the latest response
    // decides the peer address.
    peer_host = host_text(&msg->src);
    peer_port = sa_port(&msg->src);
    transport = transport_of(msg->tp);
    if (const struct sip_hdr* contact = sip_msg_hdr(msg, SIP_HDR_CONTACT)) remote_contact = pl_text(contact->val);
}

}  // namespace sipstack
