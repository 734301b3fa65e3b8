#include "sip/calls.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "common/uuid.h"
#include "database/contacts.h"
#include "database/database.h"
#include "database/input_checks.h"
#include "common/log.h"
#include "sip/audio_devices.h"
#include "sip/audio_level_poller.h"
#include "sip/name_addr.h"
#include "sip/recording.h"

namespace sip {
namespace {

constexpr std::size_t kRemoteNameLimit = 128;

orl::Status stack_status(sipstack::Status status) {
    if (status != sipstack::kSuccess) return orl::Error(SipError::native(status));
    return {};
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_sip_scheme(std::string_view scheme) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::string folded(scheme);
    std::transform(folded.begin(), folded.end(), folded.begin(), lower);
    return folded == "sip" || folded == "sips";
}

std::string trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The destination without its leading "sip:" (every one of them), cut at its first ";".
std::string outbound_remote_number(std::string_view destination) {
    while (starts_with(destination, "sip:")) destination.remove_prefix(4);
    return std::string(destination.substr(0, destination.find(';')));
}

// A stack call that runs on the call the record names.
template <class Call>
orl::Status on_call(Engine& engine, const std::string& call_id, Call call) {
    auto stack_id = lookup_call(engine, call_id);
    if (!stack_id) return stack_id.error();
    return stack_status(call(*stack_id));
}

}  // namespace

std::string create_call_record(Engine& engine, std::int32_t stack_call_id, const std::string& direction,
                               const std::string& remote_number, std::optional<std::string> remote_name,
                               std::optional<std::string> account_id) {
    CallRecord record;
    record.direction = direction;
    record.remote_number = remote_number;
    record.remote_name = std::move(remote_name);
    record.account_id = std::move(account_id);
    record.stack_call_id = stack_call_id;
    record.started_at = epoch_seconds_text(engine);
    std::string call_id = engine.calls().add(orl::new_uuid_v4(), std::move(record));
    wake_audio_level_poller(engine);
    return call_id;
}

orl::Result<std::int32_t> lookup_call(Engine& engine, const std::string& call_id) {
    // A call the stack is still placing has no stack call to act on yet.
    auto stack_id = engine.calls().stack_id_of(call_id);
    if (!stack_id) return orl::Error(SipError::call_not_found(call_id));
    return *stack_id;
}

std::optional<std::string> find_call_by_stack_id(Engine& engine, std::int32_t stack_call_id) {
    return engine.calls().call_id_of(stack_call_id);
}

std::string epoch_seconds_text() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? "0" : std::to_string(seconds);
}

std::string epoch_seconds_text(Engine& engine) {
    if (!engine.options().clock_seconds) return epoch_seconds_text();
    const std::int64_t seconds = engine.options().clock_seconds();
    return seconds < 0 ? "0" : std::to_string(seconds);
}

std::string sip_uri_user(std::string_view text) {
    auto addr = nameaddr::decode(text);
    if (!addr) return std::string(text);
    if (!is_sip_scheme(addr->scheme)) return addr->addr_spec;
    return addr->has_user ? addr->user : addr->host;
}

orl::Result<std::string> make_call(Engine& engine, const std::string& account_id, const std::string& destination,
                                   const std::optional<std::string>& remote_name,
                                   const std::optional<sipstack::ReplacesTarget>& replaces) {
    if (auto checked = database::validate_destination(destination); !checked) return checked.error();
    std::optional<std::string> name;
    if (remote_name) {
        std::string cleaned = database::sanitize_display_text(*remote_name, kRemoteNameLimit);
        if (!cleaned.empty()) name = std::move(cleaned);
    }
    auto account = lookup_account(engine, account_id);
    if (!account) return account.error();
    const auto& [acc_id, host] = *account;

    const bool is_uri = starts_with(destination, "sip:") || starts_with(destination, "sips:");
    const std::string uri = is_uri ? destination : fmt::format("sip:{}@{}", destination, host);
    const std::string number = outbound_remote_number(destination);
    if (!name) name = database::contact_name_index(number, engine.store());

    // The record exists before the stack is asked, and the stack is given
    // its callId: whatever the stack reports of the call, even before
    // make-call returns, names this record.
    const std::string call_id = orl::new_uuid_v4();
    CallRecord record;
    record.direction = "outbound";
    record.remote_number = number;
    record.remote_name = std::move(name);
    record.account_id = account_id;
    record.started_at = epoch_seconds_text(engine);
    engine.calls().add(call_id, std::move(record));
    wake_audio_level_poller(engine);

    sipstack::CallSetting setting;
    setting.user_data = call_id;
    setting.replaces = replaces;
    const auto placed = engine.stack().make_call(acc_id, to_c_string(uri), setting);
    if (!placed) {
        engine.calls().drop_unplaced(call_id);
        return orl::Error(SipError::native(placed.error().status));
    }
    // Already done by the stack's first report, if it came; the call may also have ended since.
    engine.calls().bind(call_id, *placed);
    return call_id;
}

sipstack::Status answer_or_end(Engine& engine, int stack_call) {
    const sipstack::Status answered = engine.stack().answer_call(stack_call, 200, "");
    if (answered == sipstack::kSuccess) return answered;
    // A call whose 200 could not go out would otherwise ring on for ever:
    // it ends, and leaves its history row as any call that ends.
    LOG_WARN(kEngineTarget, "answer of call {} failed ({}): ending it", stack_call, answered);
    (void)engine.stack().hang_up(stack_call, 500, "");
    return answered;
}

orl::Status answer_call(Engine& engine, const std::string& call_id) {
    return on_call(engine, call_id, [&](int stack_call) { return answer_or_end(engine, stack_call); });
}

orl::Status hangup_call(Engine& engine, const std::string& call_id) {
    // Marked before the stack is asked: the stack reports the end inside the hang-up.
    engine.calls().update(call_id, [](CallRecord& record) { record.hung_up_here = true; });
    return on_call(engine, call_id, [&](int stack_id) { return engine.stack().hang_up(stack_id, 0, ""); });
}

orl::Status hold_call(Engine& engine, const std::string& call_id) {
    return on_call(engine, call_id, [&](int stack_id) {
        const sipstack::Status held = engine.stack().hold_call(stack_id);
        // Silent from now on, not only once the peer has answered the hold.
        if (held != sipstack::kSuccess) return held;
        if (const auto info = engine.stack().call_info(stack_id)) stop_feeding_held_call(engine, call_id, info->bridge_port);
        return held;
    });
}

void stop_feeding_held_call(Engine& engine, const std::string& call_id, int bridge_port) {
    if (bridge_port <= 0) return;
    (void)engine.stack().unlink_ports(0, bridge_port);
    const std::optional<CallRecord> record = engine.calls().find(call_id);
    if (!record) return;
    for (const auto& peer : record->conference_peers) {
        auto peer_stack_id = lookup_call(engine, peer);
        if (!peer_stack_id) continue;
        const auto peer_info = engine.stack().call_info(*peer_stack_id);
        if (!peer_info) continue;
        if (peer_info->bridge_port > 0) (void)engine.stack().unlink_ports(peer_info->bridge_port, bridge_port);
    }
}

orl::Status unhold_call(Engine& engine, const std::string& call_id) {
    return on_call(engine, call_id, [&](int stack_id) { return engine.stack().reinvite_call(stack_id, sipstack::kCallUnhold); });
}

orl::Status transfer_call(Engine& engine, const std::string& call_id, const std::string& destination) {
    if (auto checked = database::validate_destination(destination); !checked) return checked.error();
    auto stack_id = lookup_call(engine, call_id);
    if (!stack_id) return stack_id.error();
    const std::string trimmed = trim_blanks(destination);
    std::string target;
    if (starts_with(trimmed, "sip:") || starts_with(trimmed, "sips:")) {
        target = trimmed;
    } else {
        std::optional<std::string> host;
        const std::optional<CallRecord> call = engine.calls().find(call_id);
        if (call && call->account_id)
            if (auto account = engine.accounts().find(*call->account_id)) host = account->host;
        target = host ? fmt::format("sip:{}@{}", trimmed, *host) : fmt::format("sip:{}", trimmed);
    }
    return stack_status(engine.stack().transfer_call(*stack_id, to_c_string(target)));
}

orl::Status attended_transfer(Engine& engine, const std::string& call_id, const std::string& target_call_id) {
    auto stack_id = lookup_call(engine, call_id);
    if (!stack_id) return stack_id.error();
    auto target = lookup_call(engine, target_call_id);
    if (!target) return target.error();
    return stack_status(engine.stack().transfer_replacing(*stack_id, *target, 0));
}

orl::Status send_dtmf(Engine& engine, const std::string& call_id, const std::string& digits) {
    if (auto checked = database::validate_dtmf(digits); !checked) return checked.error();
    return on_call(engine, call_id, [&](int stack_id) { return engine.stack().send_dtmf(stack_id, to_c_string(digits)); });
}

orl::Status mute_call(Engine& engine, const std::string& call_id, bool mute) {
    return on_call(engine, call_id, [&](int stack_id) {
        if (const auto info = engine.stack().call_info(stack_id); !info) return info.error().status;
        // Slot 0 is the sound device: its receive level is the microphone for every call.
        return engine.stack().set_input_level(0, mute ? 0.0f : 1.0f);
    });
}

orl::Status conference_connect(Engine& engine, const std::string& call_id_a, const std::string& call_id_b) {
    auto stack_a = lookup_call(engine, call_id_a);
    if (!stack_a) return stack_a.error();
    auto stack_b = lookup_call(engine, call_id_b);
    if (!stack_b) return stack_b.error();
    const auto read_a = engine.stack().call_info(*stack_a);
    if (!read_a) return stack_status(read_a.error().status);
    const auto read_b = engine.stack().call_info(*stack_b);
    if (!read_b) return stack_status(read_b.error().status);
    const sipstack::CallInfo& a = *read_a;
    const sipstack::CallInfo& b = *read_b;
    const std::pair<int, int> links[] = {{a.bridge_port, b.bridge_port}, {b.bridge_port, a.bridge_port}, {a.bridge_port, 0},
                                         {0, a.bridge_port},           {b.bridge_port, 0},           {0, b.bridge_port}};
    for (const auto& [source, sink] : links)
        if (auto s = engine.stack().link_ports(source, sink); s != sipstack::kSuccess) return stack_status(s);
    engine.calls().join_conference(call_id_a, call_id_b);
    record_conference_member(engine, call_id_a, b.bridge_port);
    record_conference_member(engine, call_id_b, a.bridge_port);
    LOG_INFO(kEngineTarget, "Conference bridge connected: {} <-> {}", call_id_a, call_id_b);
    return {};
}

orl::Result<StreamStats> get_stream_stats(Engine& engine, const std::string& call_id) {
    auto stack_id = lookup_call(engine, call_id);
    if (!stack_id) return stack_id.error();
    return call_stream_stats(engine, *stack_id);
}

orl::Result<CallMediaInfo> get_call_info(Engine& engine, const std::string& call_id) {
    auto stack_id = lookup_call(engine, call_id);
    if (!stack_id) return stack_id.error();
    return call_media_info(engine, *stack_id);
}

}  // namespace sip
