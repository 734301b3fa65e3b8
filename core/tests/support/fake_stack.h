#pragma once
// A stack in memory for the engine's unit tests: it keeps what it was given,
// answers from what the test put in, and raises callbacks when told to.

#include <map>
#include <memory>
#include <mutex>

#include "sip/media/wav_recorder.h"
#include "sip/stack/stack.h"

namespace sipstack {

class FakeStack final : public Stack {
public:
    struct FakeAccount {
        AccountConfig config;
        AccountInfo info;
        int renewals = 0;
    };

    Status create() override;
    Status init(const UaConfig& ua, const LoggingConfig& log, const MediaConfig& media) override;
    void set_log_level(int level) override { log.level = log.console_level = level; }
    Status register_module(const Module& module) override;
    StackResult<int> add_transport(TransportType type, const TransportConfig& config) override;
    Status start() override;
    Status destroy() override;
    Status register_thread(const std::string& name) override;
    bool is_thread_registered() override;
    Status start_timer(std::chrono::milliseconds delay, std::function<void()> due) override;
    StackResult<int> add_account(const AccountConfig& config, bool is_default) override;
    Status remove_account(int acc_id) override;
    Status update_registration(int acc_id, bool renew) override;
    StackResult<AccountInfo> account_info(int acc_id) override;
    StackResult<std::vector<int>> list_calls(unsigned max_count) override;
    StackResult<CallInfo> call_info(int call_id) override;
    Status hang_up(int call_id, unsigned code, const std::string& reason) override;
    Status select_sound_devices(int capture_dev, int playback_dev) override;
    StackResult<SoundDeviceChoice> selected_sound_devices() override;
    StackResult<int> make_call(int acc_id, const std::string& dst_uri, const CallSetting& setting) override;
    Status answer_call(int call_id, unsigned code, const std::string& reason) override;
    Status hold_call(int call_id) override;
    Status reinvite_call(int call_id, unsigned options) override;
    Status transfer_call(int call_id, const std::string& dest_uri) override;
    Status transfer_replacing(int call_id, int dest_call_id, unsigned options) override;
    Status send_dtmf(int call_id, const std::string& digits) override;
    StackResult<StreamInfo> stream_info(int call_id, unsigned med_idx) override;
    StackResult<StreamStat> stream_stat(int call_id, unsigned med_idx) override;
    StackResult<std::string> describe_call(int call_id, bool with_media) override;
    Status link_ports(int source, int sink) override;
    Status unlink_ports(int, int) override { return kSuccess; }
    Status set_input_level(int slot, float level) override;
    Status set_output_level(int, float) override { return kSuccess; }
    StackResult<PortLevels> port_levels(int port) override;
    StackResult<int> create_recorder(const std::string& path) override;
    int recorder_port(int recorder_id) override;
    Status destroy_recorder(int recorder_id) override;
    Status use_null_sound_device() override { return kSuccess; }
    Status refresh_sound_devices() override { return kSuccess; }
    unsigned sound_device_count() override { return 0; }
    StackResult<AudioDevInfo> sound_device_info(unsigned) override { return StackError{kENotFound}; }
    Status set_codec_priority(const std::string&, std::uint8_t) override { return kENotFound; }
    StackResult<int> add_lamp(const LampConfig& config) override;
    Status remove_lamp(int lamp_id) override;
    StackResult<LampInfo> lamp_info(int lamp_id) override;
    Status set_own_presence(int acc_id, bool online, const RpidElement& element) override;

    // Presence: the lamps as added (info as last reported), the deleted
    // ids, our own status per account; a failure to answer add_lamp with.
    struct FakeLamp {
        LampConfig config;
        LampInfo info;
    };
    std::map<int, FakeLamp> lamps;
    std::vector<int> deleted_lamps;
    std::map<int, std::pair<bool, RpidElement>> online_status;
    Status fail_add_lamp = kSuccess;
    // Sets a lamp's presence and raises on_lamp_state, as a NOTIFY would.
    void report_lamp(int lamp_id, LampStatus status, RpidActivity activity = RpidActivity::Unknown);

    // What the stack was given.
    int creates = 0;
    int destroys = 0;
    UaConfig ua;
    LoggingConfig log;
    MediaConfig media;
    std::vector<Module> modules;
    std::vector<std::pair<TransportType, TransportConfig>> transports;
    std::map<int, FakeAccount> accounts;
    std::vector<int> deleted_accounts;
    std::vector<int> hung_up_calls;
    std::vector<std::pair<int, unsigned>> hangup_codes;  // (call, code) of every hang-up asked for
    std::vector<std::pair<int, std::string>> made_calls;  // (account, URI)
    std::vector<std::pair<int, unsigned>> answers;        // (call, code)
    // The delay of every timer started, and the timers still waiting.
    std::vector<std::chrono::milliseconds> timer_delays;
    std::vector<std::function<void()>> pending_timers;
    // Runs the waiting timers as if their delays had passed.
    void run_timers();
    std::vector<std::string> call_requests;               // "hold 3", "unhold 3", "xfer 3 sip:x", "dtmf 3 12#", ...
    std::vector<std::pair<int, int>> port_links;           // (source, sink)
    std::vector<std::pair<int, float>> input_levels;          // (slot, level)
    std::vector<std::pair<int, int>> sound_device_switches;

    // What the stack answers.
    Status fail_create = kSuccess;
    Status fail_transport_tls = kSuccess;
    Status fail_add_account = kSuccess;
    int reg_status_on_add = 0;  // non-zero: reported inside add_account
    std::map<int, CallInfo> calls;
    Status fail_make_call = kSuccess;
    Status fail_call_ops = kSuccess;      // answer, hold, unhold, transfers, DTMF
    int fail_link_after = -1;     // >= 0: that many links succeed, the next fails
    bool report_calling_on_make = true;   // the first "calling" is raised inside make_call
    // Runs inside make_call after the first report, as a quick network answer would.
    std::function<void(int call_id)> during_make_call;
    std::map<int, std::pair<unsigned, unsigned>> signal_levels;  // slot -> (to the port, from the port)
    std::map<int, StreamInfo> stream_infos;
    std::map<int, StreamStat> stream_stats;

    // Calls as the network would bring them; every callback is raised
    // synchronously on the calling thread, outside the fake's lock.
    // `peer_host`: where it came from; `from_pbx`: an account's PBX sent it,
    // as it does most calls.
    int add_incoming_call(int acc_id, const std::string& remote_info, const std::string& sip_call_id,
                          const std::string& peer_host = {}, bool from_pbx = true);
    // What the next incoming calls' headers ask of their answer, and whether
    // a connection from their account's PBX brought them.
    std::optional<std::uint32_t> incoming_answer_after;
    bool incoming_from_proven_pbx = false;
    // Sets the call's invite state and reports it; a disconnected call is forgotten after the report.
    void set_call_state(int call_id, InviteState state);
    void set_media(int call_id, CallMediaStatus status, int bridge_port);
    void report_transfer(int call_id, int status_code, const std::string& text, bool final, bool* cont);
    CallInfo call(int call_id);

    // Sets an account's registration status (the registrar's answer, or one
    // the stack stood in with when `answered` is false) and raises on_registration_state.
    void report_registration(int acc_id, int status, bool answered = true, bool credentials_sent = false);
    // Offers a received message to the modules, as the stack's receive path would.
    void deliver(const SipMessage& message);

    // Recorders write real WAV files; a recorder's bridge port is
    // kRecorderPortBase + its id. The bridge itself is port_links.
    static constexpr int kRecorderPortBase = 1000;
    std::map<int, std::unique_ptr<media::WavRecorderPort>> recorders;
    std::vector<int> destroyed_recorders;
    // Asked before each recorder is made; a non-zero answer refuses it.
    std::function<Status(const std::string& path)> create_recorder_check;
    // One bridge tick: every recorder receives the sum of the frames that
    // the slots linked into it send (a slot missing from `slot_frames` is silent).
    void tick(const std::map<int, std::vector<std::int16_t>>& slot_frames);

private:
    void raise_state(int call_id);
    Status call_op(int call_id, std::string request);

    std::recursive_mutex mutex_;  // calls and the request lists: the auto-answer thread calls in
    int next_call_id_ = 0;
    int next_acc_id_ = 0;
    int next_lamp_id_ = 0;
    bool started_ = false;
    int capture_ = -1;
    int playback_ = -2;
    int next_recorder_id_ = 0;
};

}  // namespace sipstack
