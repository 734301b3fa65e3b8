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
    Status transport_create(TransportType type, const TransportConfig& config, int* transport_id) override;
    Status start() override;
    Status destroy() override;
    Status thread_register(const std::string& name) override;
    bool thread_is_registered() override;
    Status start_timer(std::chrono::milliseconds delay, std::function<void()> due) override;
    Status acc_add(const AccountConfig& config, bool is_default, int* acc_id) override;
    Status acc_del(int acc_id) override;
    Status acc_set_registration(int acc_id, bool renew) override;
    Status acc_get_info(int acc_id, AccountInfo* info) override;
    Status enum_calls(std::vector<int>* ids, unsigned max_count) override;
    Status call_get_info(int call_id, CallInfo* info) override;
    Status call_hangup(int call_id, unsigned code, const std::string& reason) override;
    Status set_snd_dev(int capture_dev, int playback_dev) override;
    Status get_snd_dev(int* capture_dev, int* playback_dev) override;
    Status call_make_call(int acc_id, const std::string& dst_uri, const CallSetting& setting, int* call_id) override;
    Status call_answer(int call_id, unsigned code, const std::string& reason) override;
    Status call_set_hold(int call_id) override;
    Status call_reinvite(int call_id, unsigned options) override;
    Status call_xfer(int call_id, const std::string& dest_uri) override;
    Status call_xfer_replaces(int call_id, int dest_call_id, unsigned options) override;
    Status call_dial_dtmf(int call_id, const std::string& digits) override;
    Status call_get_stream_info(int call_id, unsigned med_idx, StreamInfo* info) override;
    Status call_get_stream_stat(int call_id, unsigned med_idx, StreamStat* stat) override;
    Status call_dump(int call_id, bool with_media, std::string* text) override;
    Status conf_connect(int source, int sink) override;
    Status conf_disconnect(int, int) override { return kSuccess; }
    Status conf_adjust_rx_level(int slot, float level) override;
    Status conf_adjust_tx_level(int, float) override { return kSuccess; }
    Status conf_get_signal_level(int slot, unsigned* tx_level, unsigned* rx_level) override;
    Status recorder_create(const std::string& path, int* recorder_id) override;
    int recorder_get_conf_port(int recorder_id) override;
    Status recorder_destroy(int recorder_id) override;
    Status set_null_snd_dev() override { return kSuccess; }
    Status aud_dev_refresh() override { return kSuccess; }
    unsigned aud_dev_count() override { return 0; }
    Status aud_dev_get_info(unsigned, AudioDevInfo*) override { return kENotFound; }
    Status codec_set_priority(const std::string&, std::uint8_t) override { return kENotFound; }
    Status buddy_add(const BuddyConfig& config, int* buddy_id) override;
    Status buddy_del(int buddy_id) override;
    Status buddy_get_info(int buddy_id, BuddyInfo* info) override;
    Status acc_set_online_status2(int acc_id, bool online, const RpidElement& element) override;

    // Presence: the buddies as added (info as last reported), the deleted
    // ids, our own status per account; a failure to answer buddy_add with.
    struct FakeBuddy {
        BuddyConfig config;
        BuddyInfo info;
    };
    std::map<int, FakeBuddy> buddies;
    std::vector<int> deleted_buddies;
    std::map<int, std::pair<bool, RpidElement>> online_status;
    Status fail_buddy_add = kSuccess;
    // Sets a buddy's presence and raises on_buddy_state, as a NOTIFY would.
    void report_buddy(int buddy_id, BuddyStatus status, RpidActivity activity = RpidActivity::Unknown);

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
    std::vector<std::pair<int, int>> conf_links;           // (source, sink)
    std::vector<std::pair<int, float>> rx_levels;          // (slot, level)
    std::vector<std::pair<int, int>> snd_dev_switches;

    // What the stack answers.
    Status fail_create = kSuccess;
    Status fail_transport_tls = kSuccess;
    Status fail_acc_add = kSuccess;
    int reg_status_on_add = 0;  // non-zero: reported inside acc_add
    std::map<int, CallInfo> calls;
    Status fail_make_call = kSuccess;
    Status fail_call_ops = kSuccess;      // answer, hold, unhold, transfers, DTMF
    int fail_conf_connect_after = -1;     // >= 0: that many links succeed, the next fails
    bool report_calling_on_make = true;   // the first "calling" is raised inside call_make_call
    // Runs inside call_make_call after the first report, as a quick network answer would.
    std::function<void(int call_id)> during_make_call;
    std::map<int, std::pair<unsigned, unsigned>> signal_levels;  // slot -> (to the port, from the port)
    std::map<int, StreamInfo> stream_infos;
    std::map<int, StreamStat> stream_stats;

    // Calls as the network would bring them; every callback is raised
    // synchronously on the calling thread, outside the fake's lock.
    // `peer_host`: where it came from; `from_pbx`: an account's PBX sent it.
    int add_incoming_call(int acc_id, const std::string& remote_info, const std::string& sip_call_id,
                          const std::string& peer_host = {}, bool from_pbx = false);
    // Sets the call's invite state and reports it; a disconnected call is forgotten after the report.
    void set_call_state(int call_id, InviteState state);
    void set_media(int call_id, CallMediaStatus status, int conf_slot);
    void report_transfer(int call_id, int status_code, const std::string& text, bool final, bool* cont);
    CallInfo call(int call_id);

    // Sets an account's registration status (the registrar's answer, or one
    // the stack stood in with when `answered` is false) and raises on_reg_state2.
    void report_registration(int acc_id, int status, bool answered = true, bool credentials_sent = false);
    // Offers a received message to the modules, as the stack's receive path would.
    void deliver(const SipMessage& message);

    // Recorders write real WAV files; a recorder's bridge port is
    // kRecorderPortBase + its id. The bridge itself is conf_links.
    static constexpr int kRecorderPortBase = 1000;
    std::map<int, std::unique_ptr<media::WavRecorderPort>> recorders;
    std::vector<int> destroyed_recorders;
    // Asked before each recorder is made; a non-zero answer refuses it.
    std::function<Status(const std::string& path)> recorder_create_check;
    // One bridge tick: every recorder receives the sum of the frames that
    // the slots linked into it send (a slot missing from `slot_frames` is silent).
    void tick(const std::map<int, std::vector<std::int16_t>>& slot_frames);

private:
    void raise_state(int call_id);
    Status call_op(int call_id, std::string request);

    std::recursive_mutex mutex_;  // calls and the request lists: the auto-answer thread calls in
    int next_call_id_ = 0;
    int next_acc_id_ = 0;
    int next_buddy_id_ = 0;
    bool started_ = false;
    int capture_ = -1;
    int playback_ = -2;
    int next_recorder_id_ = 0;
};

}  // namespace sipstack
