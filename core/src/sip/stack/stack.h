#pragma once
// The SIP stack as the engine sees it: its life (create, init, start,
// destroy), transports, accounts and their registration, calls, the bridge
// that joins them, recorders, sound devices, busy lamps and our own presence,
// message modules, thread registration and the log callback. One
// implementation runs on libre; a fake in memory serves the engine's unit
// tests.
//
// An operation that only acts answers its status (kSuccess, else a numeric
// code); one that gives something answers a StackResult holding it, or the
// code it failed with. Those numbers are what the engine's "pjsua returned
// error {}" texts show. Callbacks run on the stack's own thread, or on the
// calling thread when the stack raises them inside the operation that caused
// them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "sip/media/audio_device_info.h"
#include "sip/media/media_status.h"
#include "sip/media/port_range.h"
#include "sip/media/stream_types.h"
#include "sip/stack/connection_limits.h"
#include "sip/stack/replaces.h"

namespace sipstack {

// The numbering is the media layer's: what it reports passes up unchanged.
using Status = media::Status;

using media::kSuccess;
using media::kEUnknown;
using media::kEInvalidArg;
using media::kENotFound;
using media::kENoMem;
using media::kETooMany;
using media::kEBusy;
using media::kENotSup;
using media::kEInvalidOp;
inline constexpr Status kEInvalidUri = 171039;
using media::kOsErrorBase;
using media::from_errno;

// Why an operation gave nothing: the status it failed with.
struct StackError {
    Status status = kEUnknown;
};

// What an operation gives, or the status it failed with.
template <class T>
using StackResult = orl::Result<T, StackError>;

// The value when `status` is kSuccess, else the failure.
template <class T>
StackResult<T> result_of(Status status, T value) {
    if (status != kSuccess) return StackError{status};
    return StackResult<T>(std::move(value));
}

// kSuccess for a value, else the status the operation failed with.
template <class T>
Status status_of(const StackResult<T>& result) {
    return result.ok() ? kSuccess : result.error().status;
}

enum class TransportType { Udp, Tcp, Tls };

// "UDP", "TCP", "TLS".
const char* transport_type_name(TransportType type);

// An account's voicemail as its PBX reports it (RFC 3842): the voice
// messages' counts when the report gives them.
struct MessageSummary {
    bool waiting = false;
    bool has_counts = false;
    unsigned new_messages = 0;
    unsigned old_messages = 0;
    std::optional<unsigned> urgent_new;
    std::optional<unsigned> urgent_old;
    bool operator==(const MessageSummary&) const = default;
};

struct Callbacks {
    std::function<void(int acc_id)> on_registration_state;
    std::function<void(int call_id)> on_call_state;
    std::function<void(int acc_id, int call_id)> on_incoming_call;
    std::function<void(int call_id)> on_call_media_state;
    // `cont` (may be null) tells the stack whether to keep reporting the transfer.
    std::function<void(int call_id, int status_code, const std::string& text, bool final, bool* cont)>
        on_call_transfer_status;
    std::function<void(int lamp_id)> on_lamp_state;
    // The account's PBX reported its voicemail (a changed report only);
    // `arrived`: more new messages wait than the last report said.
    std::function<void(int acc_id, const MessageSummary& summary, bool arrived)> on_message_summary;
};

struct UaConfig {
    unsigned max_calls = 4;
    Callbacks cb;
    std::string user_agent;
    std::vector<std::string> stun_servers;
    // An incoming call still ringing after this is answered 480.
    std::chrono::milliseconds no_answer_time{120'000};
    // Calls from other sources than an account's PBX that may ring at once.
    unsigned max_foreign_ringing = 3;
    // While an account is registered, incoming calls only from its PBX.
    bool pbx_calls_only = false;
    // The DNS servers the stack asks ("127.0.0.1:5353"); empty: the system's.
    std::vector<std::string> dns_servers;
};

// Levels as the engine counts them: 0 fatal, 1 error, 2 warning, 3 info,
// 4 detail, 5 and above debug.
struct LoggingConfig {
    int level = 5;
    int console_level = 4;
    // Every message sent and received, whole, at level 4.
    bool log_messages = true;
    std::function<void(int level, const char* text, int length)> cb;
};

struct MediaConfig {
    unsigned clock_rate = 16000;
    bool enable_ice = false;
    int max_host_candidates = -1;
    unsigned echo_tail_ms = 200;
    bool noise_suppression = true;
    media::PortRange rtp_ports{};
};

struct TransportConfig {
    unsigned port = 5060;
    bool verify_server = false;  // TLS only: check the server's certificate
    // TLS only: a PEM file with our certificate (and its chain) and private
    // key, shown to peers that open connections to us; empty: none.
    std::string certificate_file;
};

struct Credential {
    enum class DataType { PlainPassword, Digest };
    std::string realm;
    std::string scheme;
    std::string username;
    DataType data_type = DataType::PlainPassword;
    std::string data;
};

struct AccountConfig {
    std::string id;       // the account's URI, with an optional display name
    std::string registrar;  // the REGISTER's Request-URI
    std::vector<std::string> proxy;
    bool lock_codec = true;
    std::vector<Credential> credentials;
    int transport_id = -1;
    unsigned keepalive_interval = 15;
    int use_srtp = 0;
    int srtp_secure_signaling = 1;
    unsigned reg_timeout = 300;
    unsigned reg_retry_interval = 300;
    unsigned reg_first_retry_interval = 0;
    unsigned reg_retry_random_interval = 10;
    bool register_on_add = true;
    // Subscribed to for message-summary while the account is registered;
    // empty: the account's own address.
    std::string voicemail_uri;
};

struct AccountInfo {
    int id = -1;
    std::string uri;
    int status = 0;  // last registration status code; 0 before any answer
    std::string status_text;
    // Whether `status` is the registrar's answer; false when the stack stood
    // in with 408 or 503 for a registrar that did not answer or was unreachable.
    bool status_answered = false;
    // Whether the REGISTER that `status` answered carried our credentials.
    bool credentials_sent = false;
    int expires = 0;
};

// The invite session's state, numbered as the engine's state table reads it.
enum class InviteState { Null = 0, Calling = 1, Incoming = 2, Early = 3, Connecting = 4, Confirmed = 5, Disconnected = 6 };

enum class CallMediaStatus { None = 0, Active = 1, LocalHold = 2, RemoteHold = 3, Error = 4 };

using media::MediaDir;

struct CallMediaEntry {
    bool is_audio = true;
    MediaDir dir = MediaDir::None;
    int bridge_port = -1;
};

struct CallInfo {
    int id = -1;
    int acc_id = -1;
    std::string call_id;      // the SIP Call-ID
    std::string local_info;   // our name-addr in the dialog
    std::string remote_info;  // the peer's name-addr (From of an incoming call, To of an outgoing one)
    std::string remote_contact;
    std::string local_tag;    // dialog tags, for Replaces
    std::string remote_tag;
    InviteState state = InviteState::Null;
    int last_status = 0;
    std::string last_status_text;
    CallMediaStatus media_status = CallMediaStatus::None;
    int bridge_port = -1;     // -1 while the call has no media
    std::vector<CallMediaEntry> media;
    // The signalling peer of the call: where its requests come from.
    TransportType transport = TransportType::Udp;
    std::string peer_host;
    // An incoming call that came from one of the accounts' PBX addresses.
    bool from_account_pbx = false;
    // An incoming call over a TCP or TLS connection from the PBX of the
    // account it rings on: what the handshake proves, not what a UDP source claims.
    bool from_proven_pbx = false;
    // The seconds an incoming call's headers ask it be answered after
    // (Call-Info answer-after, Alert-Info auto-answer, Answer-Mode: Auto).
    std::optional<std::uint32_t> answer_after;
    std::uint16_t peer_port = 0;
    // make_call's CallSetting::user_data; empty for a call that came in
    // or that the stack placed on its own.
    std::string user_data;
};

// Every call has one audio stream; it has no video or text.
struct CallSetting {
    // The caller's own name for the call, which the call's CallInfo carries
    // from its first report on: a report raised before make_call has
    // returned the call's id is still known for the caller's.
    std::string user_data;
    // The early dialog the INVITE takes over (a pickup), as its receiver
    // sees it: to-tag is the receiver's own.
    std::optional<ReplacesTarget> replaces;
};

// Option of reinvite_call: take the call off hold.
inline constexpr unsigned kCallUnhold = 1;

using media::StreamInfo;
using media::StreamStat;
using media::AudioDevInfo;

// Levels 0 to 255 of what the bridge sends to a port and receives from it.
struct PortLevels {
    unsigned to_port = 0;
    unsigned from_port = 0;
};

// The capture and playback devices in use, by index in the device list.
struct SoundDeviceChoice {
    int capture = -1;
    int playback = -2;
};

struct LampConfig {
    std::string uri;
    bool subscribe = false;
    bool subscribe_dlg_event = false;
    // With subscribe_dlg_event: presence is tried once the PBX answers it
    // has no dialog events; without, the lamp stays unknown.
    bool presence_fallback = true;
    int acc_id = -1;  // -1: the stack picks the account
};

enum class LampStatus { Unknown = 0, Online = 1, Offline = 2 };
enum class RpidActivity { Unknown = 0, Away = 1, Busy = 2 };
// What a lamp's dialog subscription says; None while it has said nothing
// (or the lamp follows presence).
enum class LampDialogState { None = 0, Idle = 1, Ringing = 2, Busy = 3 };

struct LampInfo {
    int id = -1;
    std::string uri;
    LampStatus status = LampStatus::Unknown;
    RpidActivity activity = RpidActivity::Unknown;
    std::string note;
    LampDialogState dialog = LampDialogState::None;
    // The party calling the ringing lamp, when the PBX names it: a display
    // name, else its URI.
    std::string caller;
    int acc_id = -1;  // the account the lamp subscribes from
    // The ringing call's dialog as the PBX named it, to pick up by Replaces.
    std::optional<ReplacesTarget> pickup;
};

// The person element published with our own presence.
struct RpidElement {
    std::string id;
    RpidActivity activity = RpidActivity::Unknown;
    std::string note;
};

// One SIP message as a module sees it, decoded and copied.
struct SipMessage {
    bool is_request = false;
    std::string method;       // request line
    int status_code = 0;      // status line
    std::string reason;
    std::optional<std::uint32_t> cseq_number;
    std::string cseq_method;
    std::string call_id;      // the Call-ID the parser attached; empty when none
    std::string printed;      // the whole message; empty when it does not fit
    std::optional<TransportType> transport;
    std::string src_host;
    int src_port = 0;
    std::string dst_host;
    int dst_port = 0;
};

// The largest printed message a module is given in full; a larger one is
// described without its text. It bounds what each trace entry keeps (the
// ring holds 500) and what each trace event carries to the page.
inline constexpr std::size_t kMaxPrintedMessage = 8192;

// A message module: received messages are offered in ascending priority, sent
// ones in descending priority. Priorities below 32 see received messages
// before the transaction and dialog layers; 32 (the application level) sees
// only the requests that no dialog took.
struct Module {
    std::string name;
    int priority = 32;
    int id = -1;
    std::function<bool(const SipMessage&)> on_rx_request;
    std::function<bool(const SipMessage&)> on_rx_response;
    std::function<Status(const SipMessage&)> on_tx_request;
    std::function<Status(const SipMessage&)> on_tx_response;
};

inline constexpr int kModulePriorityApplication = 32;

class Stack {
public:
    virtual ~Stack() = default;

    virtual Status create() = 0;
    virtual Status init(const UaConfig& ua, const LoggingConfig& log, const MediaConfig& media) = 0;
    // The library's verbosity from now on, as LoggingConfig counts levels;
    // before init it holds until init sets its own.
    virtual void set_log_level(int level) = 0;
    virtual Status register_module(const Module& module) = 0;
    // Gives the transport's id.
    virtual StackResult<int> add_transport(TransportType type, const TransportConfig& config) = 0;
    virtual Status start() = 0;
    // Ends every registration and session, then frees the stack; waits a
    // bounded time for the goodbyes to be answered.
    virtual Status destroy() = 0;

    // Returns once every message sent or received so far has reached the
    // modules' hooks, which may see them a little after they pass.
    virtual void settle_trace() {}
    // While an account is registered, take incoming calls only from its PBX.
    virtual void set_pbx_calls_only(bool) {}

    // Threads the stack did not create announce themselves before calling in.
    virtual Status register_thread(const std::string& name) = 0;
    virtual bool is_thread_registered() = 0;

    // Runs `due` on the stack's own thread once `delay` has passed (the next
    // turn of the loop for none). A timer still waiting when the stack shuts
    // down never runs.
    virtual Status start_timer(std::chrono::milliseconds delay, std::function<void()> due) = 0;

    // Gives the account's id.
    virtual StackResult<int> add_account(const AccountConfig& config, bool is_default) = 0;
    virtual Status remove_account(int acc_id) = 0;
    // REGISTERs the account again (`renew`), or ends its registration.
    virtual Status update_registration(int acc_id, bool renew) = 0;
    virtual StackResult<AccountInfo> account_info(int acc_id) = 0;

    // The ids of the calls there are, at most `max_count` of them.
    virtual StackResult<std::vector<int>> list_calls(unsigned max_count) = 0;
    virtual StackResult<CallInfo> call_info(int call_id) = 0;
    // Code 0 lets the stack choose: CANCEL, BYE or a 603 refusal by the call's state.
    virtual Status hang_up(int call_id, unsigned code, const std::string& reason) = 0;
    // Gives the call's id.
    virtual StackResult<int> make_call(int acc_id, const std::string& dst_uri, const CallSetting& setting) = 0;
    virtual Status answer_call(int call_id, unsigned code, const std::string& reason) = 0;
    virtual Status hold_call(int call_id) = 0;
    virtual Status reinvite_call(int call_id, unsigned options) = 0;
    virtual Status transfer_call(int call_id, const std::string& dest_uri) = 0;
    virtual Status transfer_replacing(int call_id, int dest_call_id, unsigned options) = 0;
    // RFC 4733 telephone events in the call's RTP stream.
    virtual Status send_dtmf(int call_id, const std::string& digits) = 0;
    virtual StackResult<StreamInfo> stream_info(int call_id, unsigned med_idx) = 0;
    virtual StackResult<StreamStat> stream_stat(int call_id, unsigned med_idx) = 0;
    // A readable report of the call and its media, for the diagnostics bundle.
    virtual StackResult<std::string> describe_call(int call_id, bool with_media) = 0;

    // The bridge that joins calls, recorders and the sound device: a link
    // carries what `source` sends into `sink`. Port 0 is the sound device.
    virtual Status link_ports(int source, int sink) = 0;
    virtual Status unlink_ports(int source, int sink) = 0;
    // The gain of what the bridge receives from the port (for port 0, the microphone).
    virtual Status set_input_level(int port, float level) = 0;
    // The gain of what the bridge sends to the port (for port 0, the speaker).
    virtual Status set_output_level(int port, float level) = 0;
    virtual StackResult<PortLevels> port_levels(int port) = 0;

    // WAV recorders (16 kHz mono) as bridge ports.
    // Gives the recorder's id.
    virtual StackResult<int> create_recorder(const std::string& path) = 0;
    virtual int recorder_port(int recorder_id) = 0;
    virtual Status destroy_recorder(int recorder_id) = 0;

    // Sound devices, by index in the device list.
    virtual Status select_sound_devices(int capture_dev, int playback_dev) = 0;
    virtual StackResult<SoundDeviceChoice> selected_sound_devices() = 0;
    virtual Status use_null_sound_device() = 0;
    virtual Status refresh_sound_devices() = 0;
    virtual unsigned sound_device_count() = 0;
    virtual StackResult<AudioDevInfo> sound_device_info(unsigned index) = 0;

    // Matches `codec_id` without regard to case as a prefix of codec ids
    // ("PCMU/8000/1"); "*" and the empty id match every codec; 0 disables.
    virtual Status set_codec_priority(const std::string& codec_id, std::uint8_t priority) = 0;
    // The ports the media sockets of the calls made or answered from now on bind to.
    virtual void set_rtp_ports(media::PortRange) {}

    // Presence: lamps are presence subscriptions; our own status goes to our watchers.
    // Gives the lamp's id.
    virtual StackResult<int> add_lamp(const LampConfig& config) = 0;
    virtual Status remove_lamp(int lamp_id) = 0;
    virtual StackResult<LampInfo> lamp_info(int lamp_id) = 0;
    virtual Status set_own_presence(int acc_id, bool online, const RpidElement& element) = 0;

    // The account's mailbox as its PBX last reported it; kENotFound before any report.
    virtual StackResult<MessageSummary> message_summary(int /*acc_id*/) { return StackError{kENotFound}; }
};

// How the libre stack reaches the sound card: "" picks PortAudio (the null
// device when none exists), "null" the clocked null device, "null:tone=440"
// the null device with a steady test tone as its capture.
struct LibreStackOptions {
    std::string bind_address;
    std::string ca_file;
    std::string audio;
    // The TCP and TLS connections peers may hold open to us.
    ConnectionLimits connection_limits = {};
};

// Creates the libre implementation. `bind_address` is the local address the
// transports and media bind (empty: the machine's default source address);
// `ca_file` adds a trust anchor for TLS servers besides the system's.
std::unique_ptr<Stack> make_libre_stack(LibreStackOptions options);

}  // namespace sipstack
