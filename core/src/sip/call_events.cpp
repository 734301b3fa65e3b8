#include "sip/call_events.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/uuid.h"
#include "database/call_history.h"
#include "database/contacts.h"
#include "database/input_checks.h"
#include "database/settings.h"
#include "common/log.h"
#include "sip/auto_answer.h"
#include "sip/calls.h"
#include "sip/name_addr.h"
#include "sip/recording.h"
#include "sip/utf8.h"
#include "sip/webhook_events.h"

namespace sip {
namespace {

constexpr std::size_t kRemoteNameLimit = 128;
constexpr std::size_t kTransferTextLimit = 256;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_view(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

void post_webhook(Engine& engine, const std::string& event, const nlohmann::json& data) {
    fire_webhook(engine, process_webhook_poster(), event, data);
}

// The caller's display name from the name-addr's own display-name part,
// never from text inside the URI; none when it is empty after cleaning.
std::optional<std::string> caller_display_name(std::string_view remote_text) {
    auto addr = nameaddr::decode(remote_text);
    if (!addr) return std::nullopt;
    std::string_view name = trim_view(addr->display_name);
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    name = trim_view(name);
    if (name.empty()) return std::nullopt;
    std::string cleaned = database::sanitize_display_text(name, kRemoteNameLimit);
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

std::int64_t seconds_of(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

std::optional<std::string> take_ended_record(Engine& engine, const std::string& call_id, CallRecord* out) {
    std::lock_guard lock(engine.mutex);
    auto it = engine.state.active_calls.find(call_id);
    if (it == engine.state.active_calls.end()) return std::nullopt;
    *out = std::move(it->second);
    engine.state.active_calls.erase(it);
    for (auto& [id, record] : engine.state.active_calls) std::erase(record.conference_peers, call_id);
    return call_id;
}

// Stereo legs become one file off the stack's thread; the row, written
// already, names the microphone leg until the merged file exists.
void merge_legs_later(Engine& engine, const std::string& call_id, const CallRecord& record) {
    auto job = [&engine, call_id, local = *record.local_leg_path, remote = *record.remote_leg_path,
                target = *record.recording_path] {
        if (auto merged = merge_stereo_recording(local, remote, target); !merged) {
            LOG_WARN(kEngineTarget, "Stereo merge on hangup failed: {}", merged.message());
            return;
        }
        if (auto stored = database::set_call_history_recording_path(call_id, target, engine_store(engine)); !stored) {
            LOG_ERROR(kEngineTarget, "Failed to persist call history: {}", stored.message());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove(local, ignored);
        std::filesystem::remove(remote, ignored);
    };
    if (!engine.tasks.run(job)) job();
}

// The end of a call whose record was taken out of the map.
void finish_call(Engine& engine, const std::string& call_id, const CallRecord& record, bool announce) {
    auto& st = engine.stack();
    if (record.local_recorder_id) (void)st.recorder_destroy(*record.local_recorder_id);
    if (record.remote_recorder_id) (void)st.recorder_destroy(*record.remote_recorder_id);
    if (record.local_recorder_id || record.remote_recorder_id) emit_recording_state(engine, call_id, false);

    const bool stereo = record.local_leg_path && record.remote_leg_path && record.recording_path;
    const std::optional<std::string> row_path = stereo ? record.local_leg_path : record.recording_path;

    database::Database& db = engine_store(engine);
    const std::string ended_at = epoch_seconds_text(engine);
    std::string direction = record.direction;
    std::int64_t duration = 0;
    if (record.answered_at) {
        duration = std::max<std::int64_t>(0, seconds_of(ended_at) - seconds_of(*record.answered_at));
    } else if (direction == "inbound") {
        direction = "missed";
        if (announce && engine.app() && setting_flag("notif.missed", db))
            engine.app()->notify("Chamada perdida", record.remote_name.value_or(record.remote_number));
    }
    if (announce)
        post_webhook(engine, "hangup",
                     {{"direction", direction}, {"duration", duration}, {"number", record.remote_number}});

    database::CallHistoryEntry row;
    row.id = call_id;
    row.account_id = record.account_id;
    row.direction = direction;
    row.remote_number = record.remote_number;
    row.remote_name = record.remote_name;
    row.started_at = record.started_at;
    row.answered_at = record.answered_at;
    row.ended_at = ended_at;
    row.duration_seconds = duration;
    row.sip_call_id = record.answered_at ? record.sip_call_id : std::nullopt;
    row.recording_path = row_path;
    if (auto stored = database::insert_call_history(row, db); !stored) {
        LOG_ERROR(kEngineTarget, "Failed to persist call history: {}", stored.message());
        return;
    }
    if (stereo) merge_legs_later(engine, call_id, record);
}

void end_call(Engine& engine, const std::string& call_id) {
    CallRecord record;
    if (!take_ended_record(engine, call_id, &record)) return;
    finish_call(engine, call_id, record, true);
}

// The first engine account on this stack account, if any.
std::optional<std::string> account_of(Engine& engine, int acc_id) {
    std::lock_guard lock(engine.mutex);
    for (const auto& [id, entry] : engine.state.account_entries)
        if (entry.acc_id == acc_id) return id;
    return std::nullopt;
}

// A call the engine has no record of when it first shows up calling or
// connecting was made by the stack itself: one placed for a transfer our peer
// asked of us, or one taking the place of a call already accepted. It gets
// the record any call of its direction would. (A call the engine places is
// first reported inside make_call, before its record exists; make_call then
// completes the record made here.)
void adopt_stack_call(Engine& engine, int pj_call_id, const sipstack::CallInfo& info) {
    const bool placed = info.state == sipstack::InviteState::Calling;
    if (!placed && info.state != sipstack::InviteState::Connecting) return;
    if (find_call_by_pj_id(engine, pj_call_id)) return;
    const std::string remote_text = utf8_lossy(info.remote_info);
    const std::string number = sip_uri_user(remote_text);
    std::optional<std::string> name = caller_display_name(remote_text);
    if (!name) name = database::contact_name_index(number, engine_store(engine));
    (void)create_call_record(engine, pj_call_id, placed ? "outbound" : "inbound", number, std::move(name),
                             account_of(engine, info.acc_id));
}

void raise_main_window(orl::AppHandle& app) {
    (void)app.show_main_window();
    (void)app.unminimize_main_window();
    (void)app.focus_main_window();
}

}  // namespace

const char* call_state_text(sipstack::InviteState state) {
    switch (state) {
        case sipstack::InviteState::Calling: return "calling";
        case sipstack::InviteState::Incoming: return "incoming";
        case sipstack::InviteState::Early: return "ringing";
        case sipstack::InviteState::Connecting: return "calling";
        case sipstack::InviteState::Confirmed: return "active";
        case sipstack::InviteState::Disconnected: return "ended";
        case sipstack::InviteState::Null: break;
    }
    return "idle";
}

bool setting_flag(std::string_view key, database::Database& db) {
    auto value = database::settings::get_value(key, db);
    if (!value || !*value) return true;
    return trim_view(**value) != "false";
}

void on_call_state(Engine& engine, int pj_call_id) {
    sipstack::CallInfo info;
    if (engine.stack().call_get_info(pj_call_id, &info) != sipstack::kSuccess) return;
    const char* state = call_state_text(info.state);
    // Like the first report of any call placed here, one that comes before
    // the call has a record names no record.
    const std::optional<std::string> known = find_call_by_pj_id(engine, pj_call_id);
    adopt_stack_call(engine, pj_call_id, info);

    if (info.state == sipstack::InviteState::Confirmed) {
        const std::string now = epoch_seconds_text(engine);
        std::string number;
        {
            std::lock_guard lock(engine.mutex);
            for (auto& [id, record] : engine.state.active_calls) {
                if (record.pj_call_id != pj_call_id) continue;
                if (!record.answered_at) record.answered_at = now;
                if (!record.sip_call_id) record.sip_call_id = utf8_lossy(info.call_id);
                number = record.remote_number;
                break;
            }
        }
        post_webhook(engine, "answered", {{"number", number}});
    }

    const bool first_report = !known && info.state == sipstack::InviteState::Calling;
    const std::string call_id =
        (first_report ? std::nullopt : find_call_by_pj_id(engine, pj_call_id)).value_or(orl::new_uuid_v4());
    engine.emit("sip:call_state_changed", {{"callId", call_id}, {"state", state}});
    if (info.state == sipstack::InviteState::Disconnected) end_call(engine, call_id);
}

void on_incoming_call(Engine& engine, int acc_id, int pj_call_id) {
    auto& st = engine.stack();
    sipstack::CallInfo info;
    if (st.call_get_info(pj_call_id, &info) != sipstack::kSuccess) return;

    bool dnd = false;
    {
        std::lock_guard lock(engine.mutex);
        dnd = engine.state.dnd;
    }
    if (dnd) {
        LOG_INFO(kEngineTarget, "DND active, rejecting call {} with 486", pj_call_id);
        (void)st.call_hangup(pj_call_id, 486, "");
        return;
    }
    // A call that reached no account of ours is a stranger's direct call:
    // refused, and never auto-answered with the microphone open.
    const std::optional<std::string> account_id = account_of(engine, acc_id);
    if (!account_id) {
        LOG_INFO(kEngineTarget, "No account for incoming call {}, rejecting with 404", pj_call_id);
        (void)st.call_hangup(pj_call_id, 404, "");
        return;
    }

    const std::string remote_text = utf8_lossy(info.remote_info);
    const std::string number = sip_uri_user(remote_text);
    database::Database& db = engine_store(engine);
    std::optional<std::string> name = caller_display_name(remote_text);
    if (!name) name = database::contact_name_index(number, db);

    const std::string call_id = create_call_record(engine, pj_call_id, "inbound", number, name, account_id);
    engine.emit("sip:incoming_call",
                {{"callId", call_id}, {"remoteNumber", number}, {"remoteName", name ? nlohmann::ordered_json(*name) : nullptr}});

    if (engine.app() && setting_flag("notif.popup", db)) {
        raise_main_window(*engine.app());
        engine.app()->notify("Chamada recebida", name.value_or(number));
    }
    post_webhook(engine, "incoming", {{"name", name ? nlohmann::json(*name) : nlohmann::json(nullptr)}, {"number", number}});

    std::optional<std::uint64_t> delay;
    {
        std::lock_guard lock(engine.mutex);
        delay = engine.state.auto_answer_secs;
    }
    if (delay && !start_auto_answer(engine, *delay, pj_call_id, info.call_id))
        LOG_WARN(kEngineTarget, "auto-answer: no thread for call {}; it rings for the user", pj_call_id);
}

void on_call_media_state(Engine& engine, int pj_call_id) {
    auto& st = engine.stack();
    sipstack::CallInfo info;
    if (st.call_get_info(pj_call_id, &info) != sipstack::kSuccess) return;
    const auto status = info.media_status;

    if (status == sipstack::CallMediaStatus::Active) {
        (void)st.conf_connect(info.conf_slot, 0);
        (void)st.conf_connect(0, info.conf_slot);
        if (auto call_id = find_call_by_pj_id(engine, pj_call_id)) {
            std::vector<std::string> peers;
            {
                std::lock_guard lock(engine.mutex);
                auto it = engine.state.active_calls.find(*call_id);
                if (it != engine.state.active_calls.end()) peers = it->second.conference_peers;
            }
            for (const auto& peer : peers) {
                auto peer_pj = lookup_call(engine, peer);
                if (!peer_pj) continue;
                sipstack::CallInfo peer_info;
                if (st.call_get_info(*peer_pj, &peer_info) != sipstack::kSuccess) continue;
                if (peer_info.media_status != sipstack::CallMediaStatus::Active) continue;
                (void)st.conf_connect(info.conf_slot, peer_info.conf_slot);
                (void)st.conf_connect(peer_info.conf_slot, info.conf_slot);
            }
        }
    }

    const bool active = status == sipstack::CallMediaStatus::Active;
    const bool held =
        status == sipstack::CallMediaStatus::LocalHold || status == sipstack::CallMediaStatus::RemoteHold;
    if (!active && !held) return;
    if (auto call_id = find_call_by_pj_id(engine, pj_call_id))
        engine.emit("sip:call_state_changed", {{"callId", *call_id}, {"state", active ? "active" : "held"}});
}

void on_call_transfer_status(Engine& engine, int pj_call_id, int status_code, const std::string& status_text,
                             bool final, bool* cont) {
    const std::string call_id = find_call_by_pj_id(engine, pj_call_id).value_or("");
    const std::string text = database::sanitize_display_text(utf8_lossy(status_text), kTransferTextLimit);
    engine.emit("sip:transfer_status",
                {{"callId", call_id}, {"statusCode", status_code}, {"statusText", text}, {"final", final}});
    if (cont) *cont = !final;
}

void install_call_callbacks(Engine& engine, sipstack::Callbacks& callbacks) {
    callbacks.on_call_state = [&engine](int call_id) { on_call_state(engine, call_id); };
    callbacks.on_incoming_call = [&engine](int acc_id, int call_id) { on_incoming_call(engine, acc_id, call_id); };
    callbacks.on_call_media_state = [&engine](int call_id) { on_call_media_state(engine, call_id); };
    callbacks.on_call_transfer_status = [&engine](int call_id, int code, const std::string& text, bool final,
                                                  bool* cont) {
        on_call_transfer_status(engine, call_id, code, text, final, cont);
    };
}

void end_calls_at_shutdown(Engine& engine, std::unordered_map<std::string, CallRecord> calls) {
    for (const auto& [call_id, record] : calls) finish_call(engine, call_id, record, false);
}

}  // namespace sip
