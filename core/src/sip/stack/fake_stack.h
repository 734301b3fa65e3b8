#pragma once
// A stack in memory for the engine's unit tests: it keeps what it was given,
// answers from what the test put in, and raises callbacks when told to.

#include <map>
#include <mutex>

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
    Status register_module(const Module& module) override;
    Status transport_create(TransportType type, const TransportConfig& config, int* transport_id) override;
    Status start() override;
    Status destroy() override;
    Status thread_register(const std::string& name) override;
    bool thread_is_registered() override;
    Status acc_add(const AccountConfig& config, bool is_default, int* acc_id) override;
    Status acc_del(int acc_id) override;
    Status acc_set_registration(int acc_id, bool renew) override;
    Status acc_get_info(int acc_id, AccountInfo* info) override;
    Status enum_calls(std::vector<int>* ids, unsigned max_count) override;
    Status call_get_info(int call_id, CallInfo* info) override;
    Status call_hangup(int call_id, unsigned code, const std::string& reason) override;
    Status set_snd_dev(int capture_dev, int playback_dev) override;
    Status get_snd_dev(int* capture_dev, int* playback_dev) override;
    Status call_make_call(int, const std::string&, const CallSetting&, int*) override { return kENotFound; }
    Status call_answer(int, unsigned, const std::string&) override { return kENotFound; }
    Status call_set_hold(int) override { return kENotFound; }
    Status call_reinvite(int, unsigned) override { return kENotFound; }
    Status call_xfer(int, const std::string&) override { return kENotFound; }
    Status call_xfer_replaces(int, int, unsigned) override { return kENotFound; }
    Status call_dial_dtmf(int, const std::string&) override { return kENotFound; }
    Status call_get_stream_info(int, unsigned, StreamInfo*) override { return kENotFound; }
    Status call_get_stream_stat(int, unsigned, StreamStat*) override { return kENotFound; }
    Status call_dump(int, bool, std::string*) override { return kENotFound; }
    Status conf_connect(int, int) override { return kENotFound; }
    Status conf_disconnect(int, int) override { return kENotFound; }
    Status conf_adjust_rx_level(int, float) override { return kENotFound; }
    Status conf_adjust_tx_level(int, float) override { return kENotFound; }
    Status conf_get_signal_level(int, unsigned*, unsigned*) override { return kENotFound; }
    Status recorder_create(const std::string&, int*) override { return kENotFound; }
    int recorder_get_conf_port(int) override { return -1; }
    Status recorder_destroy(int) override { return kENotFound; }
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
    std::vector<std::pair<int, int>> snd_dev_switches;

    // What the stack answers.
    Status fail_create = kSuccess;
    Status fail_transport_tls = kSuccess;
    Status fail_acc_add = kSuccess;
    int reg_status_on_add = 0;  // non-zero: reported inside acc_add
    std::map<int, CallInfo> calls;

    // Sets an account's registration status and raises on_reg_state2.
    void report_registration(int acc_id, int status);
    // Offers a received message to the modules, as the stack's receive path would.
    void deliver(const SipMessage& message);

private:
    int next_acc_id_ = 0;
    int next_buddy_id_ = 0;
    bool started_ = false;
    int capture_ = -1;
    int playback_ = -2;
};

}  // namespace sipstack
