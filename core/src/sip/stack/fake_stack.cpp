/*
 * Plays the stack in memory: calls record their arguments in public fields, and queries answer
 * from the same maps that a test fills. A test sets the fail_ fields to make an operation fail,
 * and uses the report_ methods and deliver to drive the engine. Callbacks go through the
 * configuration stored by init, so reports made before it reach no handler. Everything runs on the
 * calling thread, callbacks included, before the method returns.
 */
#include "sip/stack/fake_stack.h"

#include <algorithm>

namespace sipstack {

Status FakeStack::create() {
    // Counted before the result is known, so failed attempts show up too.
    ++creates;
    return fail_create;
}

Status FakeStack::init(const UaConfig& u, const LoggingConfig& l, const MediaConfig& m) {
    ua = u;
    log = l;
    media = m;
    return kSuccess;
}

Status FakeStack::register_module(const Module& module) {
    modules.push_back(module);
    // Lower priority values come first, the order deliver offers messages in. The sort is stable,
    // so modules of equal priority stay in the order they were registered.
    std::stable_sort(modules.begin(), modules.end(),
                     [](const Module& a, const Module& b) { return a.priority < b.priority; });
    return kSuccess;
}

Status FakeStack::transport_create(TransportType type, const TransportConfig& config, int* transport_id) {
    if (type == TransportType::Tls && fail_transport_tls != kSuccess) return fail_transport_tls;
    // The id is the index in this list: the first transport gets 0. destroy leaves the list alone,
    // so ids go on rising after a restart.
    transports.emplace_back(type, config);
    *transport_id = static_cast<int>(transports.size()) - 1;
    return kSuccess;
}

Status FakeStack::start() {
    started_ = true;
    return kSuccess;
}

Status FakeStack::destroy() {
    // Modules, accounts and buddies go, while calls, transports, the lists of deleted ids and the
    // id counters stay for a test to read afterwards. An id is therefore not handed out again
    // after a restart.
    ++destroys;
    started_ = false;
    modules.clear();
    accounts.clear();
    buddies.clear();
    return kSuccess;
}

Status FakeStack::thread_register(const std::string&) { return kSuccess; }
bool FakeStack::thread_is_registered() { return true; }

Status FakeStack::acc_add(const AccountConfig& config, bool, int* acc_id) {
    if (fail_acc_add != kSuccess) return fail_acc_add;
    const int id = next_acc_id_++;
    accounts[id] = FakeAccount{config, AccountInfo{id, config.id, 0, "", 0}, 0};
    *acc_id = id;
    // The account is stored and the caller's id written before this report, so a handler that runs
    // inside acc_add can already look the account up.
    if (reg_status_on_add != 0) report_registration(id, reg_status_on_add);
    return kSuccess;
}

Status FakeStack::acc_del(int acc_id) {
    if (accounts.erase(acc_id) == 0) return kENotFound;
    deleted_accounts.push_back(acc_id);
    return kSuccess;
}

Status FakeStack::acc_set_registration(int acc_id, bool) {
    auto it = accounts.find(acc_id);
    if (it == accounts.end()) return kENotFound;
    // Counts each request for a known account, whatever the flag says.
    ++it->second.renewals;
    return kSuccess;
}

Status FakeStack::acc_get_info(int acc_id, AccountInfo* info) {
    auto it = accounts.find(acc_id);
    if (it == accounts.end()) return kENotFound;
    *info = it->second.info;
    return kSuccess;
}

Status FakeStack::enum_calls(std::vector<int>* ids, unsigned max_count) {
    ids->clear();
    for (const auto& [id, info] : calls) {
        // The map is ordered by id, so with calls 1, 4 and 7 and a limit of 2 the result is 1 and
        // 4.
        if (ids->size() >= max_count) break;
        ids->push_back(id);
    }
    return kSuccess;
}

Status FakeStack::call_get_info(int call_id, CallInfo* info) {
    auto it = calls.find(call_id);
    if (it == calls.end()) return kENotFound;
    *info = it->second;
    return kSuccess;
}

Status FakeStack::call_hangup(int call_id, unsigned, const std::string&) {
    // The call disappears from later queries at once, and no call-state callback is raised.
    if (calls.erase(call_id) == 0) return kENotFound;
    hung_up_calls.push_back(call_id);
    return kSuccess;
}

Status FakeStack::set_snd_dev(int capture_dev, int playback_dev) {
    capture_ = capture_dev;
    playback_ = playback_dev;
    snd_dev_switches.emplace_back(capture_dev, playback_dev);
    return kSuccess;
}

Status FakeStack::get_snd_dev(int* capture_dev, int* playback_dev) {
    *capture_dev = capture_;
    *playback_dev = playback_;
    return kSuccess;
}

Status FakeStack::buddy_add(const BuddyConfig& config, int* buddy_id) {
    // Checked before the injected failure, so fail_buddy_add shows only once start has run.
    if (!started_) return kEInvalidOp;
    if (fail_buddy_add != kSuccess) return fail_buddy_add;
    const int id = next_buddy_id_++;
    BuddyInfo info;
    info.id = id;
    info.uri = config.uri;
    buddies[id] = FakeBuddy{config, info};
    *buddy_id = id;
    return kSuccess;
}

Status FakeStack::buddy_del(int buddy_id) {
    // An unknown buddy gives kEInvalidArg, where unknown accounts and calls give kENotFound.
    if (buddies.erase(buddy_id) == 0) return kEInvalidArg;
    deleted_buddies.push_back(buddy_id);
    return kSuccess;
}

Status FakeStack::buddy_get_info(int buddy_id, BuddyInfo* info) {
    auto it = buddies.find(buddy_id);
    if (it == buddies.end()) return kEInvalidArg;
    *info = it->second.info;
    return kSuccess;
}

Status FakeStack::acc_set_online_status2(int acc_id, bool online, const RpidElement& element) {
    if (accounts.count(acc_id) == 0) return kEInvalidArg;
    online_status[acc_id] = {online, element};
    return kSuccess;
}

void FakeStack::report_buddy(int buddy_id, BuddyStatus status, RpidActivity activity) {
    auto it = buddies.find(buddy_id);
    if (it != buddies.end()) {
        it->second.info.status = status;
        it->second.info.activity = activity;
    }
    // Raised after the update, so a handler that calls buddy_get_info reads the new status. An
    // unknown id still raises it, which lets a test report a buddy that has been deleted.
    if (ua.cb.on_buddy_state) ua.cb.on_buddy_state(buddy_id);
}

void FakeStack::report_registration(int acc_id, int status) {
    auto it = accounts.find(acc_id);
    if (it != accounts.end()) it->second.info.status = status;
    if (ua.cb.on_reg_state2) ua.cb.on_reg_state2(acc_id);
}

void FakeStack::deliver(const SipMessage& message) {
    for (const auto& module : modules) {
        const auto& hook = message.is_request ? module.on_rx_request : module.on_rx_response;
        // The first hook that returns true takes the message and later modules do not see it; a
        // module without a hook for this kind is passed over.
        if (hook && hook(message)) return;
    }
}

}  // namespace sipstack
