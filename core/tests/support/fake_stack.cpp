#include "support/fake_stack.h"

#include <algorithm>
#include <limits>

namespace sipstack {

Status FakeStack::create() {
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
    std::stable_sort(modules.begin(), modules.end(),
                     [](const Module& a, const Module& b) { return a.priority < b.priority; });
    return kSuccess;
}

StackResult<int> FakeStack::add_transport(TransportType type, const TransportConfig& config) {
    if (type == TransportType::Tls && fail_transport_tls != kSuccess) return StackError{fail_transport_tls};
    transports.emplace_back(type, config);
    return static_cast<int>(transports.size()) - 1;
}

Status FakeStack::start() {
    started_ = true;
    return kSuccess;
}

Status FakeStack::destroy() {
    ++destroys;
    // Sessions still up end as the real stack ends them: reported disconnected.
    std::vector<int> up;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, info] : calls) up.push_back(id);
    }
    for (int id : up) set_call_state(id, InviteState::Disconnected);
    started_ = false;
    {
        std::lock_guard lock(mutex_);
        pending_timers.clear();
    }
    modules.clear();
    accounts.clear();
    lamps.clear();
    return kSuccess;
}

Status FakeStack::register_thread(const std::string&) { return kSuccess; }
bool FakeStack::is_thread_registered() { return true; }

Status FakeStack::start_timer(std::chrono::milliseconds delay, std::function<void()> due) {
    std::lock_guard lock(mutex_);
    if (!started_) return kEInvalidOp;
    timer_delays.push_back(delay);
    pending_timers.push_back(std::move(due));
    return kSuccess;
}

void FakeStack::run_timers() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(pending_timers);
    }
    for (auto& timer : due) timer();
}

StackResult<int> FakeStack::add_account(const AccountConfig& config, bool) {
    if (fail_add_account != kSuccess) return StackError{fail_add_account};
    const int id = next_acc_id_++;
    accounts[id] = FakeAccount{config, AccountInfo{id, config.id, 0, "", 0}, 0};
    if (reg_status_on_add != 0) report_registration(id, reg_status_on_add);
    return id;
}

Status FakeStack::remove_account(int acc_id) {
    if (accounts.erase(acc_id) == 0) return kENotFound;
    deleted_accounts.push_back(acc_id);
    return kSuccess;
}

Status FakeStack::update_registration(int acc_id, bool) {
    auto it = accounts.find(acc_id);
    if (it == accounts.end()) return kENotFound;
    ++it->second.renewals;
    return kSuccess;
}

StackResult<AccountInfo> FakeStack::account_info(int acc_id) {
    auto it = accounts.find(acc_id);
    if (it == accounts.end()) return StackError{kENotFound};
    return it->second.info;
}

StackResult<std::vector<int>> FakeStack::list_calls(unsigned max_count) {
    std::lock_guard lock(mutex_);
    std::vector<int> ids;
    for (const auto& [id, info] : calls) {
        if (ids.size() >= max_count) break;
        ids.push_back(id);
    }
    return ids;
}

StackResult<CallInfo> FakeStack::call_info(int call_id) {
    std::lock_guard lock(mutex_);
    auto it = calls.find(call_id);
    if (it == calls.end()) return StackError{kENotFound};
    return it->second;
}

// As the real stack does: the call is reported disconnected inside the
// hang-up, before any goodbye goes out, and never reported again.
Status FakeStack::hang_up(int call_id, unsigned code, const std::string&) {
    {
        std::lock_guard lock(mutex_);
        auto it = calls.find(call_id);
        if (it == calls.end()) return kENotFound;
        hung_up_calls.push_back(call_id);
        hangup_codes.emplace_back(call_id, code);
        it->second.state = InviteState::Disconnected;
    }
    raise_state(call_id);
    std::lock_guard lock(mutex_);
    calls.erase(call_id);
    return kSuccess;
}

StackResult<int> FakeStack::make_call(int acc_id, const std::string& dst_uri, const CallSetting& setting) {
    int id = -1;
    {
        std::lock_guard lock(mutex_);
        made_calls.emplace_back(acc_id, dst_uri);
        if (fail_make_call != kSuccess) return StackError{fail_make_call};
        id = next_call_id_++;
        CallInfo info;
        info.id = id;
        info.acc_id = acc_id;
        info.call_id = "out-" + std::to_string(id) + "@fake";
        info.remote_info = "<" + dst_uri + ">";
        info.state = InviteState::Calling;
        info.user_data = setting.user_data;
        calls[id] = info;
    }
    if (report_calling_on_make) raise_state(id);
    if (during_make_call) during_make_call(id);
    return id;
}

Status FakeStack::answer_call(int call_id, unsigned code, const std::string&) {
    {
        std::lock_guard lock(mutex_);
        auto it = calls.find(call_id);
        if (it == calls.end()) return kENotFound;
        answers.emplace_back(call_id, code);
        if (fail_call_ops != kSuccess) return fail_call_ops;
        it->second.state = InviteState::Connecting;
    }
    raise_state(call_id);
    return kSuccess;
}

Status FakeStack::call_op(int call_id, std::string request) {
    std::lock_guard lock(mutex_);
    if (calls.find(call_id) == calls.end()) return kENotFound;
    call_requests.push_back(std::move(request));
    return fail_call_ops;
}

Status FakeStack::hold_call(int call_id) { return call_op(call_id, "hold " + std::to_string(call_id)); }

Status FakeStack::reinvite_call(int call_id, unsigned options) {
    return call_op(call_id, (options & kCallUnhold ? "unhold " : "reinvite ") + std::to_string(call_id));
}

Status FakeStack::transfer_call(int call_id, const std::string& dest_uri) {
    return call_op(call_id, "xfer " + std::to_string(call_id) + " " + dest_uri);
}

Status FakeStack::transfer_replacing(int call_id, int dest_call_id, unsigned) {
    {
        std::lock_guard lock(mutex_);
        if (calls.find(dest_call_id) == calls.end()) return kENotFound;
    }
    return call_op(call_id, "xfer-replaces " + std::to_string(call_id) + " " + std::to_string(dest_call_id));
}

Status FakeStack::send_dtmf(int call_id, const std::string& digits) {
    return call_op(call_id, "dtmf " + std::to_string(call_id) + " " + digits);
}

StackResult<StreamInfo> FakeStack::stream_info(int call_id, unsigned) {
    std::lock_guard lock(mutex_);
    auto it = stream_infos.find(call_id);
    if (it == stream_infos.end()) return StackError{kENotFound};
    return it->second;
}

StackResult<StreamStat> FakeStack::stream_stat(int call_id, unsigned) {
    std::lock_guard lock(mutex_);
    auto it = stream_stats.find(call_id);
    if (it == stream_stats.end()) return StackError{kENotFound};
    return it->second;
}

StackResult<std::string> FakeStack::describe_call(int call_id, bool) {
    std::lock_guard lock(mutex_);
    auto it = calls.find(call_id);
    if (it == calls.end()) return StackError{kENotFound};
    return "call " + std::to_string(call_id) + " Call-ID " + it->second.call_id;
}

Status FakeStack::link_ports(int source, int sink) {
    std::lock_guard lock(mutex_);
    if (fail_link_after >= 0 && static_cast<int>(port_links.size()) >= fail_link_after)
        return kEInvalidArg;
    port_links.emplace_back(source, sink);
    return kSuccess;
}

Status FakeStack::set_input_level(int slot, float level) {
    std::lock_guard lock(mutex_);
    input_levels.emplace_back(slot, level);
    return kSuccess;
}

StackResult<PortLevels> FakeStack::port_levels(int port) {
    std::lock_guard lock(mutex_);
    auto it = signal_levels.find(port);
    if (it == signal_levels.end()) return StackError{kENotFound};
    return PortLevels{it->second.first, it->second.second};
}

int FakeStack::add_incoming_call(int acc_id, const std::string& remote_info, const std::string& sip_call_id,
                                 const std::string& peer_host, bool from_pbx) {
    int id = -1;
    {
        std::lock_guard lock(mutex_);
        id = next_call_id_++;
        CallInfo info;
        info.id = id;
        info.acc_id = acc_id;
        info.call_id = sip_call_id;
        info.remote_info = remote_info;
        info.state = InviteState::Incoming;
        info.peer_host = peer_host;
        info.from_account_pbx = from_pbx;
        info.from_proven_pbx = incoming_from_proven_pbx;
        info.answer_after = incoming_answer_after;
        calls[id] = info;
    }
    if (ua.cb.on_incoming_call) ua.cb.on_incoming_call(acc_id, id);
    return id;
}

void FakeStack::set_call_state(int call_id, InviteState state) {
    {
        std::lock_guard lock(mutex_);
        auto it = calls.find(call_id);
        if (it == calls.end()) return;
        it->second.state = state;
    }
    raise_state(call_id);
    if (state == InviteState::Disconnected) {
        std::lock_guard lock(mutex_);
        calls.erase(call_id);
    }
}

void FakeStack::set_media(int call_id, CallMediaStatus status, int bridge_port) {
    {
        std::lock_guard lock(mutex_);
        auto it = calls.find(call_id);
        if (it == calls.end()) return;
        it->second.media_status = status;
        it->second.bridge_port = bridge_port;
    }
    if (ua.cb.on_call_media_state) ua.cb.on_call_media_state(call_id);
}

void FakeStack::report_transfer(int call_id, int status_code, const std::string& text, bool final, bool* cont) {
    if (ua.cb.on_call_transfer_status) ua.cb.on_call_transfer_status(call_id, status_code, text, final, cont);
}

CallInfo FakeStack::call(int call_id) {
    std::lock_guard lock(mutex_);
    auto it = calls.find(call_id);
    return it == calls.end() ? CallInfo{} : it->second;
}

void FakeStack::raise_state(int call_id) {
    if (ua.cb.on_call_state) ua.cb.on_call_state(call_id);
}

Status FakeStack::select_sound_devices(int capture_dev, int playback_dev) {
    capture_ = capture_dev;
    playback_ = playback_dev;
    sound_device_switches.emplace_back(capture_dev, playback_dev);
    return kSuccess;
}

StackResult<SoundDeviceChoice> FakeStack::selected_sound_devices() { return SoundDeviceChoice{capture_, playback_}; }

StackResult<int> FakeStack::add_lamp(const LampConfig& config) {
    if (!started_) return StackError{kEInvalidOp};
    if (fail_add_lamp != kSuccess) return StackError{fail_add_lamp};
    const int id = next_lamp_id_++;
    LampInfo info;
    info.id = id;
    info.uri = config.uri;
    lamps[id] = FakeLamp{config, info};
    return id;
}

Status FakeStack::remove_lamp(int lamp_id) {
    if (lamps.erase(lamp_id) == 0) return kEInvalidArg;
    deleted_lamps.push_back(lamp_id);
    return kSuccess;
}

StackResult<LampInfo> FakeStack::lamp_info(int lamp_id) {
    auto it = lamps.find(lamp_id);
    if (it == lamps.end()) return StackError{kEInvalidArg};
    return it->second.info;
}

Status FakeStack::set_own_presence(int acc_id, bool online, const RpidElement& element) {
    if (accounts.count(acc_id) == 0) return kEInvalidArg;
    online_status[acc_id] = {online, element};
    return kSuccess;
}

void FakeStack::report_lamp(int lamp_id, LampStatus status, RpidActivity activity) {
    auto it = lamps.find(lamp_id);
    if (it != lamps.end()) {
        it->second.info.status = status;
        it->second.info.activity = activity;
    }
    if (ua.cb.on_lamp_state) ua.cb.on_lamp_state(lamp_id);
}

void FakeStack::report_registration(int acc_id, int status, bool answered, bool credentials_sent) {
    auto it = accounts.find(acc_id);
    if (it != accounts.end()) {
        it->second.info.status = status;
        it->second.info.status_answered = answered;
        it->second.info.credentials_sent = credentials_sent;
    }
    if (ua.cb.on_registration_state) ua.cb.on_registration_state(acc_id);
}

void FakeStack::deliver(const SipMessage& message) {
    for (const auto& module : modules) {
        const auto& hook = message.is_request ? module.on_rx_request : module.on_rx_response;
        if (hook && hook(message)) return;
    }
}

StackResult<int> FakeStack::create_recorder(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (create_recorder_check)
        if (Status refused = create_recorder_check(path); refused != kSuccess) return StackError{refused};
    Status status = kSuccess;
    auto port = media::WavRecorderPort::open(path, &status);
    if (!port) return StackError{status};
    const int id = next_recorder_id_++;
    recorders.emplace(id, std::move(port));
    return id;
}

int FakeStack::recorder_port(int recorder_id) {
    std::lock_guard lock(mutex_);
    return recorders.count(recorder_id) ? kRecorderPortBase + recorder_id : -1;
}

Status FakeStack::destroy_recorder(int recorder_id) {
    std::lock_guard lock(mutex_);
    if (recorders.erase(recorder_id) == 0) return kENotFound;
    std::erase_if(port_links, [&](const auto& link) { return link.second == kRecorderPortBase + recorder_id; });
    destroyed_recorders.push_back(recorder_id);
    return kSuccess;
}

void FakeStack::tick(const std::map<int, std::vector<std::int16_t>>& slot_frames) {
    std::lock_guard lock(mutex_);
    for (auto& [id, port] : recorders) {
        std::vector<int> mix(media::kBridgeFrameSamples, 0);
        for (const auto& [source, sink] : port_links) {
            auto frame = slot_frames.find(source);
            if (sink != kRecorderPortBase + id || frame == slot_frames.end()) continue;
            for (std::size_t i = 0; i < mix.size() && i < frame->second.size(); ++i) mix[i] += frame->second[i];
        }
        std::vector<std::int16_t> out(mix.size());
        for (std::size_t i = 0; i < mix.size(); ++i)
            out[i] = static_cast<std::int16_t>(std::clamp<int>(mix[i], std::numeric_limits<std::int16_t>::min(),
                                                               std::numeric_limits<std::int16_t>::max()));
        port->put_frame(out);
    }
}

}  // namespace sipstack
