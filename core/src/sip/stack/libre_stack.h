#pragma once
// The stack on libre 1.1.0, inside: one class whose parts live in the files
// of their jobs (libre_stack.cpp the facade, libre_trace.cpp trace capture
// and the message log, libre_routing.cpp the requests no session takes,
// libre_shutdown.cpp the orderly end); the registration client, the calls,
// presence and message waiting are classes of their own that it owns. Every libre object is
// created, used and freed on the loop thread (LibreLoop); the public
// operations hop onto it and wait.
//
// Include only from those files, after the standard headers: libre's
// headers, included last here, define macros that upset the standard library.

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sip/stack/challenge_gate.h"
#include "sip/stack/libre_calls.h"
#include "sip/stack/libre_loop.h"
#include "sip/stack/libre_media.h"
#include "sip/stack/libre_mwi.h"
#include "sip/stack/libre_presence.h"
#include "sip/stack/libre_text.h"
#include "sip/stack/loop_thread.h"
#include "sip/stack/message_head.h"
#include "sip/media/libre_ref.h"
#include "sip/stack/registration_client.h"
#include "sip/stack/sip_connection_guard.h"
#include "sip/stack/sip_tcp_screen.h"
#include "sip/stack/sip_tcp_send_check.h"
#include "sip/stack/sip_udp_socket.h"
#include "sip/stack/stack.h"

#include <re.h>

namespace sipstack {

inline constexpr const char* kAllowHeader = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, REFER, NOTIFY, SUBSCRIBE\r\n";
// The bodies we read: session descriptions, presence documents, transfer
// reports, voicemail summaries.
inline constexpr const char* kAcceptHeader =
    "Accept: application/sdp, application/pidf+xml, application/xpidf+xml, message/sipfrag, "
    "application/simple-message-summary\r\n";
inline constexpr int kLogWarning = 2;
inline constexpr int kLogInfo = 3;
inline constexpr int kLogDebug = 5;

// The transport of a libre transport number; none for one we do not speak.
std::optional<TransportType> transport_type(enum sip_transp tp);
// Copies what a module needs out of a decoded libre message.
SipMessage describe(const struct sip_msg* msg, const std::uint8_t* bytes, std::size_t len);

class LibreStack final : public Stack {
public:
    explicit LibreStack(LibreStackOptions options);
    ~LibreStack() override;

    Status create() override;
    Status init(const UaConfig& ua, const LoggingConfig& log, const MediaConfig& media) override;
    void set_log_level(int level) override;
    Status register_module(const Module& module) override;
    StackResult<int> add_transport(TransportType type, const TransportConfig& config) override;
    Status start() override;
    Status destroy() override;
    void settle_trace() override;
    void set_pbx_calls_only(bool on) override;
    Status register_thread(const std::string&) override;
    bool is_thread_registered() override;
    Status start_timer(std::chrono::milliseconds delay, std::function<void()> due) override;
    StackResult<int> add_account(const AccountConfig& config, bool) override;
    Status remove_account(int acc_id) override;
    Status update_registration(int acc_id, bool renew) override;
    StackResult<AccountInfo> account_info(int acc_id) override;
    StackResult<std::vector<int>> list_calls(unsigned max_count) override;
    StackResult<CallInfo> call_info(int call_id) override;
    Status hang_up(int call_id, unsigned code, const std::string& reason) override;
    StackResult<int> make_call(int acc_id, const std::string& dst_uri, const CallSetting& setting) override;
    Status answer_call(int call_id, unsigned code, const std::string& reason) override;
    Status hold_call(int call_id) override;
    Status reinvite_call(int call_id, unsigned options) override;
    Status transfer_call(int call_id, const std::string& dest_uri) override;
    Status transfer_replacing(int call_id, int dest_call_id, unsigned) override;
    Status send_dtmf(int call_id, const std::string& digits) override;
    StackResult<StreamInfo> stream_info(int call_id, unsigned med_idx) override;
    StackResult<StreamStat> stream_stat(int call_id, unsigned med_idx) override;
    StackResult<std::string> describe_call(int call_id, bool with_media) override;
    Status link_ports(int source, int sink) override;
    Status unlink_ports(int source, int sink) override;
    Status set_input_level(int slot, float level) override;
    Status set_output_level(int slot, float level) override;
    StackResult<PortLevels> port_levels(int port) override;
    StackResult<int> create_recorder(const std::string& path) override;
    int recorder_port(int recorder_id) override;
    Status destroy_recorder(int recorder_id) override;
    Status select_sound_devices(int capture_dev, int playback_dev) override;
    StackResult<SoundDeviceChoice> selected_sound_devices() override;
    Status use_null_sound_device() override;
    Status refresh_sound_devices() override;
    unsigned sound_device_count() override;
    StackResult<AudioDevInfo> sound_device_info(unsigned index) override;
    Status set_codec_priority(const std::string& codec_id, std::uint8_t priority) override;
    void set_rtp_ports(media::PortRange ports) override;
    StackResult<int> add_lamp(const LampConfig& config) override;
    Status remove_lamp(int lamp_id) override;
    StackResult<LampInfo> lamp_info(int lamp_id) override;
    StackResult<MessageSummary> message_summary(int acc_id) override;
    Status set_own_presence(int acc_id, bool online, const RpidElement& element) override;

private:
    // A timer of start_timer's: gone from the list before it runs, so that
    // what it does may start timers of its own.
    struct Timer {
        libre::Timer tmr;
        LibreStack* owner = nullptr;
        std::list<Timer>::iterator self;
        std::function<void()> due;
    };

    // A message seen on the wire, kept until it is described: libre calls the
    // trace handler before a message goes out and before a received one is
    // handled, so describing it there (decoding it again, the trace entry,
    // the log line) would delay every answer we send.
    struct PendingTrace {
        bool tx = false;
        enum sip_transp tp = SIP_TRANSP_NONE;
        bool has_src = false;
        bool has_dst = false;
        struct sa src {};
        struct sa dst {};
        std::string bytes;
        // A received message's parse, when the transport made one.
        libre::Ref<struct sip_msg> parsed;
        // What a sent message says, when it had to be read as it passed.
        std::optional<MessageHead> head;
    };

    struct TransportEntry {
        TransportType type;
        struct sa laddr;
    };

    // The facade (libre_stack.cpp).
    std::string call_target(int acc_id, const std::string& dst_uri) const;
    Status init_on_loop(const UaConfig& ua, const LoggingConfig& log);
    RegistrationHost registration_host();
    MwiHost mwi_host();
    void log_line(int level, const std::string& text);
    CallContext call_context();
    std::string media_address() const;
    Status add_transport_on_loop(TransportType type, const TransportConfig& config, int* transport_id);
    static void on_timer(void* arg);

    // Runs a call operation on the loop thread; "not found" before init.
    template <class F>
    Status with_calls(F&& op) {
        Status status = kENotFound;
        Status hop = loop_.run([&] {
            if (calls_) status = op(*calls_);
        });
        return hop != kSuccess ? hop : status;
    }

    // Runs a presence operation on the loop thread and answers its status.
    template <class Work>
    Status presence_op(Work&& work) {
        Status status = kEInvalidOp;
        Status hop = loop_.run([&] { status = work(); });
        return hop != kSuccess ? hop : status;
    }

    // Trace capture and the message log (libre_trace.cpp).
    static void on_trace(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst,
                         const std::uint8_t* pkt, std::size_t len, void* arg);
    void trace(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst, const std::uint8_t* pkt,
               std::size_t len);
    static void on_trace_timer(void* arg);
    void flush_traces();
    static libre::Ref<struct sip_msg> decode_copy(const std::uint8_t* pkt, std::size_t len);
    void watch_challenges(bool tx, enum sip_transp tp, const struct sa* dst, const std::uint8_t* pkt, std::size_t len,
                          const std::optional<MessageHead>& sent, libre::Ref<struct sip_msg>& parsed);
    std::optional<std::string> without_foreign_credentials(const struct sa& dst, TransportType transport,
                                                           const std::uint8_t* bytes, std::size_t len);
    void describe_trace(PendingTrace& pending);
    void report_traces_first(Callbacks& cb);
    void log_message(const SipMessage& m, bool tx, const char* transport, const std::uint8_t* bytes, std::size_t len);
    static void on_dbg(int level, const char* text, std::size_t len, void* arg);

    // Every report to the engine first describes the messages seen so far.
    template <class... Args>
    void report_traces_first(std::function<void(Args...)>& callback) {
        if (!callback) return;
        callback = [this, inner = std::move(callback)](Args... args) {
            flush_traces();
            inner(std::forward<Args>(args)...);
        };
    }

    // Request routing (libre_routing.cpp).
    static bool on_request(const struct sip_msg* msg, void* arg);
    bool refuse_malformed_start_line(const struct sip_msg* msg);
    bool refuse_malformed_length(const struct sip_msg* msg);
    bool refuse_incomplete(const struct sip_msg* msg);
    bool refuse_unsupported(const struct sip_msg* msg);
    static bool on_leftover_request(const struct sip_msg* msg, void* arg);
    static bool on_leftover_response(const struct sip_msg* msg, void* arg);
    static void on_new_session(const struct sip_msg* msg, void* arg);

    // Shutdown (libre_shutdown.cpp).
    void begin_shutdown();
    static void on_sip_exit(void* arg);
    static void on_shutdown_guard(void* arg);
    void finish_shutdown();

    std::string bind_address_;
    std::string ca_file_;
    std::string audio_;
    ConnectionLimits connection_limits_;
    LibreMedia media_;
    LibreLoop loop_;

    // Loop thread only.
    UaConfig ua_;
    bool ice_ = false;  // calls do ICE
    LoggingConfig log_;
    libre::Ref<struct dnsc> dnsc_;
    // Knows each account's PBX by address and decides every challenge.
    std::shared_ptr<ChallengeGate> gate_;
    libre::Ref<struct sip> sip_;
    libre::Ref<struct tls> tls_;
    libre::Ref<struct sip_lsnr> app_listener_;
    libre::Ref<struct sip_lsnr> leftover_requests_;
    libre::Ref<struct sip_lsnr> leftover_responses_;
    std::unique_ptr<SipUdpSocket> udp_socket_;
    std::unique_ptr<SipTcpScreen> tcp_screen_;
    std::unique_ptr<SipConnectionGuard> connection_guard_;
    std::unique_ptr<SipTcpSendCheck> tcp_send_check_;
    libre::Ref<struct sipsess_sock> sessions_;
    std::unique_ptr<LibreCalls> calls_;
    std::vector<Module> modules_;
    LibrePresence presence_;
    LibreMwi mwi_;
    std::vector<TransportEntry> transports_;
    RegistrationClient registrations_;
    libre::Timer guard_timer_;
    std::deque<PendingTrace> pending_traces_;
    AcceptedValues sent_values_;  // of the messages we sent lately
    libre::Timer trace_timer_;
    std::list<Timer> timers_;
    bool flushing_traces_ = false;
    bool shutting_down_ = false;
    bool finished_ = false;
};

}  // namespace sipstack
