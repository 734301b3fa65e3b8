#include "sip/call_events.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "common/uuid.h"
#include "database/call_history.h"
#include "database/contacts.h"
#include "database/input_checks.h"
#include "database/settings.h"
#include "common/log.h"
#include "sip/auto_answer.h"
#include "sip/calls.h"
#include "sip/name_addr.h"
#include "sip/notification_texts.h"
#include "sip/recording.h"
#include "sip/utf8.h"
#include "sip/webhook_events.h"
#include "database/settings_table.h"

namespace sip {
namespace {

constexpr std::size_t kRemoteNameLimit = 128;
constexpr std::size_t kTransferTextLimit = 256;
constexpr std::size_t kStatusTextLimit = 256;
// What the stack ends a call with that we cancelled ourselves.
constexpr int kRequestTerminated = 487;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_view(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// A notification's title in the language the interface last stored.
std::string interface_title(Notification kind, database::Database& db) {
    return std::string(notification_title(kind, read_setting_text(database::keys::kAppearanceLang, db)));
}

void post_webhook(Engine& engine, const std::string& event, const nlohmann::json& data) {
    fire_webhook(engine, engine.webhook_poster(), event, data);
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

// The recorders of a call that is ending stop while its record still names
// the call, so that the stop's event names a call the engine knows.
void stop_recorders(Engine& engine, const std::string& call_id) {
    std::optional<std::int32_t> local, remote;
    engine.calls().update(call_id, [&](CallRecord& record) {
        local = std::exchange(record.local_recorder_id, std::nullopt);
        remote = std::exchange(record.remote_recorder_id, std::nullopt);
    });
    if (local) (void)engine.stack().destroy_recorder(*local);
    if (remote) (void)engine.stack().destroy_recorder(*remote);
    if (local || remote) emit_recording_state(engine, call_id, false);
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
        if (auto stored = database::set_call_history_recording_path(call_id, target, engine.store()); !stored) {
            LOG_ERROR(kEngineTarget, "Failed to persist call history: {}", stored.message());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove(local, ignored);
        std::filesystem::remove(remote, ignored);
    };
    if (!engine.tasks.run(job)) job();
}

// The history row of a call whose recorders have stopped.
void write_history(Engine& engine, const std::string& call_id, const CallRecord& record, bool announce) {
    // A recording started while the call was ending stops with it, unannounced.
    if (record.local_recorder_id) (void)engine.stack().destroy_recorder(*record.local_recorder_id);
    if (record.remote_recorder_id) (void)engine.stack().destroy_recorder(*record.remote_recorder_id);

    const bool stereo = record.local_leg_path && record.remote_leg_path && record.recording_path;
    const std::optional<std::string> row_path = stereo ? record.local_leg_path : record.recording_path;

    database::Database& db = engine.store();
    const std::string ended_at = epoch_seconds_text(engine);
    std::string direction = record.direction;
    std::int64_t duration = 0;
    if (record.answered_at) {
        duration = std::max<std::int64_t>(0, seconds_of(ended_at) - seconds_of(*record.answered_at));
    } else if (direction == "inbound") {
        direction = "missed";
        // Missed again and again from one source: one row and one notification for the burst.
        if (!engine.missed_calls.first_in_window(record.peer_host, record.remote_number, record.from_account_pbx,
                                                 seconds_of(ended_at))) {
            LOG_DEBUG(kEngineTarget, "missed call {} from {} follows another closely: no row of its own", call_id,
                      record.peer_host);
            return;
        }
        if (announce && engine.app() && setting_flag(database::keys::kNotifMissed, db))
            engine.app()->notify(interface_title(Notification::MissedCall, db),
                                 record.remote_name.value_or(record.remote_number));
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
    if (stereo) {
        // The merge follows a row that is written.
        if (auto stored = database::insert_call_history(row, db); !stored) {
            LOG_ERROR(kEngineTarget, "Failed to persist call history: {}", stored.message());
            return;
        }
        merge_legs_later(engine, call_id, record);
        return;
    }
    // The row is written by the store's writer, so the stack's thread is free
    // for the next message at once; any store operation after this finds it.
    const bool handed_over = db.write_later([row = std::move(row)](const database::Connection& connection) {
        if (auto stored = database::insert_call_history(row, connection); !stored)
            LOG_ERROR(kEngineTarget, "Failed to persist call history: {}", stored.message());
    });
    if (!handed_over) LOG_ERROR(kEngineTarget, "Failed to persist call history: database is closed");
}

void end_call(Engine& engine, const std::string& call_id) {
    stop_recorders(engine, call_id);
    const std::optional<CallRecord> record = engine.calls().take(call_id);
    if (record && record->writes_history) write_history(engine, call_id, *record, true);
}

// The callee or caller of a stack call as the record names them: the
// name-addr's display name, else the contact of the number.
std::pair<std::string, std::optional<std::string>> remote_party(Engine& engine, const sipstack::CallInfo& info) {
    const std::string remote_text = utf8_lossy(info.remote_info);
    std::string number = sip_uri_user(remote_text);
    std::optional<std::string> name = caller_display_name(remote_text);
    if (!name) name = database::contact_name_index(number, engine.store());
    return {std::move(number), std::move(name)};
}

// A call the engine neither placed nor was offered, first reported calling
// or connecting, was made by the stack itself: one placed for a transfer our
// peer asked of us, or one taking the place of a call already accepted. It
// gets the record any call of its direction would.
std::optional<std::string> adopt_stack_call(Engine& engine, int stack_call_id, const sipstack::CallInfo& info) {
    const bool placed = info.state == sipstack::InviteState::Calling;
    if (!placed && info.state != sipstack::InviteState::Connecting) return std::nullopt;
    // One the engine placed whose record is gone has ended for the engine.
    if (!info.user_data.empty()) return std::nullopt;
    auto [number, name] = remote_party(engine, info);
    return create_call_record(engine, stack_call_id, placed ? "outbound" : "inbound", number, std::move(name),
                              engine.accounts().account_of(info.acc_id));
}

// The call a report of the stack is about. Nothing names a call refused and
// gone already, or one whose end shutdown has handled.
std::optional<std::string> reported_call(Engine& engine, int stack_call_id, const sipstack::CallInfo& info) {
    if (auto call_id = engine.calls().resolve(stack_call_id, info.user_data)) return call_id;
    return adopt_stack_call(engine, stack_call_id, info);
}

// A call refused on arrival (do-not-disturb) is known
// while its refusal is reported, so that its "ended" names it; it leaves no
// row, notification or webhook post.
void refuse_call(Engine& engine, int stack_call_id, const sipstack::CallInfo& info, unsigned code) {
    CallRecord record;
    record.direction = "inbound";
    record.remote_number = sip_uri_user(utf8_lossy(info.remote_info));
    record.stack_call_id = stack_call_id;
    record.started_at = epoch_seconds_text(engine);
    record.writes_history = false;
    const std::string call_id = engine.calls().add(orl::new_uuid_v4(), std::move(record));
    (void)engine.stack().hang_up(stack_call_id, code, "");
    // The stack reports the end inside the hang-up; one that failed leaves no record behind.
    if (auto left = engine.calls().find(call_id); left && !left->writes_history) (void)engine.calls().take(call_id);
}

// The end of an outgoing call that was never answered, and that neither
// the user nor the engine ended, says the final status it got: the user
// is told why the call did not go through.
void failed_call_status(Engine& engine, const std::string& call_id, const sipstack::CallInfo& info,
                        CallStateChanged& event) {
    const std::optional<CallRecord> record = engine.calls().find(call_id);
    if (!record || record->direction != "outbound" || record->answered_at || record->hung_up_here) return;
    if (info.last_status < 300 || info.last_status == kRequestTerminated) return;
    event.status_code = info.last_status;
    event.status_text = database::sanitize_display_text(utf8_lossy(info.last_status_text), kStatusTextLimit);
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

void on_call_state(Engine& engine, int stack_call_id) {
    const auto read = engine.stack().call_info(stack_call_id);
    if (!read) return;
    const sipstack::CallInfo& info = *read;
    const std::optional<std::string> call_id = reported_call(engine, stack_call_id, info);
    if (!call_id) {
        LOG_DEBUG(kEngineTarget, "state of call {} that no record names: not reported", stack_call_id);
        return;
    }

    if (info.state == sipstack::InviteState::Confirmed) {
        const std::string now = epoch_seconds_text(engine);
        std::string number;
        engine.calls().update(*call_id, [&](CallRecord& record) {
            if (!record.answered_at) record.answered_at = now;
            if (!record.sip_call_id) record.sip_call_id = utf8_lossy(info.call_id);
            number = record.remote_number;
        });
        post_webhook(engine, "answered", {{"number", number}});
    }

    CallStateChanged event{*call_id, call_state_text(info.state), std::nullopt, std::nullopt};
    if (info.state == sipstack::InviteState::Disconnected) failed_call_status(engine, *call_id, info, event);
    engine.emit(event);
    if (info.state == sipstack::InviteState::Disconnected) end_call(engine, *call_id);
}

namespace {

// `first`: no call from its source came just before; the ones that follow
// closely raise no window and no notification of their own.
void announce_incoming_call(Engine& engine, const std::string& number, const std::optional<std::string>& name,
                            bool first) {
    database::Database& db = engine.store();
    if (first && engine.app() && setting_flag(database::keys::kNotifPopup, db)) {
        raise_main_window(*engine.app());
        engine.app()->notify(interface_title(Notification::IncomingCall, db), name.value_or(number));
    }
    post_webhook(engine, "incoming", {{"name", name ? nlohmann::json(*name) : nlohmann::json(nullptr)}, {"number", number}});
}

}  // namespace

void on_incoming_call(Engine& engine, int acc_id, int stack_call_id) {
    auto& st = engine.stack();
    const auto read = st.call_info(stack_call_id);
    if (!read) return;
    const sipstack::CallInfo& info = *read;

    if (engine.dnd().get()) {
        LOG_INFO(kEngineTarget, "DND active, rejecting call {} with 486", stack_call_id);
        refuse_call(engine, stack_call_id, info, 486);
        return;
    }
    // A call to a number that is no account's user (a DID, an alias, a
    // group, or a direct call while nothing is registered) rings without an
    // account.
    const std::optional<std::string> account_id = engine.accounts().account_of(acc_id);

    auto [number, name] = remote_party(engine, info);
    const std::string call_id = create_call_record(engine, stack_call_id, "inbound", number, name, account_id);
    engine.calls().update(call_id, [&](CallRecord& record) {
        record.peer_host = info.peer_host;
        record.from_account_pbx = info.from_account_pbx;
    });
    // Only a call that is one of our accounts' by its PBX is auto-answered:
    // a stranger's direct call, even to the account's own user, must not
    // find the microphone open.
    const std::optional<std::uint64_t> delay = engine.auto_answer_delay().get();
    bool auto_answers = false;
    if (delay && !account_id)
        LOG_INFO(kEngineTarget, "auto-answer: call {} reached no account; it rings for the user", stack_call_id);
    else if (delay && !info.from_account_pbx)
        LOG_INFO(kEngineTarget, "auto-answer: call {} did not come from the account's PBX; it rings for the user",
                 stack_call_id);
    else if (delay) {
        auto_answers = start_auto_answer(engine, *delay, stack_call_id, info.call_id);
        if (!auto_answers) LOG_WARN(kEngineTarget, "auto-answer: no timer for call {}; it rings for the user", stack_call_id);
    }
    // A call its PBX asks to be answered is answered when it asks, unless
    // the user's own auto-answer comes first.
    IncomingCall incoming{call_id, number, name, account_id, std::nullopt};
    if (const auto asked = account_id ? header_answer(engine, stack_call_id, info) : std::nullopt;
        asked && !(auto_answers && *delay <= asked->delay_secs)) {
        if (start_auto_answer(engine, asked->delay_secs, stack_call_id, info.call_id, asked->only_when_alone))
            incoming.answer_after_seconds = static_cast<std::int32_t>(asked->delay_secs);
        else
            LOG_WARN(kEngineTarget, "auto-answer by header: no timer for call {}; it rings for the user", stack_call_id);
    }
    engine.emit(incoming);

    // The window, the notification and the webhook follow once the call's
    // ringing (and an answer at once) has gone out: the store read and the
    // hand-overs they take would otherwise hold the caller's answer back.
    const bool first = engine.announced_calls.first_in_window(info.peer_host, number, info.from_account_pbx,
                                                              seconds_of(epoch_seconds_text(engine)));
    auto announce = [&engine, first, number = std::move(number), name = std::move(name)] {
        announce_incoming_call(engine, number, name, first);
    };
    if (engine.stack().start_timer(std::chrono::milliseconds(0), announce) != sipstack::kSuccess) announce();
}

void on_call_media_state(Engine& engine, int stack_call_id) {
    auto& st = engine.stack();
    const auto read = st.call_info(stack_call_id);
    if (!read) return;
    const sipstack::CallInfo& info = *read;
    const auto status = info.media_status;
    const std::optional<std::string> call_id = engine.calls().resolve(stack_call_id, info.user_data);
    if (call_id) engine.calls().update(*call_id, [&](CallRecord& record) { record.bridge_port = info.bridge_port; });

    if (status == sipstack::CallMediaStatus::Active) {
        (void)st.link_ports(info.bridge_port, 0);
        (void)st.link_ports(0, info.bridge_port);
        if (call_id) {
            const std::optional<CallRecord> record = engine.calls().find(*call_id);
            const std::vector<std::string> peers = record ? record->conference_peers : std::vector<std::string>{};
            for (const auto& peer : peers) {
                auto peer_stack_id = lookup_call(engine, peer);
                if (!peer_stack_id) continue;
                const auto peer_info_read = st.call_info(*peer_stack_id);
                if (!peer_info_read) continue;
                const sipstack::CallInfo& peer_info = *peer_info_read;
                if (peer_info.media_status != sipstack::CallMediaStatus::Active) continue;
                (void)st.link_ports(info.bridge_port, peer_info.bridge_port);
                (void)st.link_ports(peer_info.bridge_port, info.bridge_port);
            }
        }
    }

    if (status == sipstack::CallMediaStatus::LocalHold && call_id)
        stop_feeding_held_call(engine, *call_id, info.bridge_port);

    const bool active = status == sipstack::CallMediaStatus::Active;
    const bool held =
        status == sipstack::CallMediaStatus::LocalHold || status == sipstack::CallMediaStatus::RemoteHold;
    if (!active && !held) return;
    if (call_id)
        engine.emit(CallStateChanged{
            .call_id = *call_id, .state = active ? "active" : "held", .status_code = {}, .status_text = {}});
}

void on_call_transfer_status(Engine& engine, int stack_call_id, int status_code, const std::string& status_text,
                             bool final, bool* cont) {
    const std::string call_id = engine.calls().call_id_of(stack_call_id).value_or("");
    const std::string text = database::sanitize_display_text(utf8_lossy(status_text), kTransferTextLimit);
    engine.emit(TransferStatus{call_id, status_code, text, final});
    if (cont) *cont = !final;
    // The party now talks to the transfer's target: our part is done, and
    // our microphone must not stay on its line. A failed transfer keeps the call.
    if (final && status_code >= 200 && status_code < 300) {
        LOG_INFO(kEngineTarget, "Transfer of call {} completed ({}); ending the call", call_id, status_code);
        (void)engine.stack().hang_up(stack_call_id, 0, "");
    }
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

void end_calls_at_shutdown(Engine& engine) {
    for (const std::string& call_id : engine.calls().call_ids()) {
        stop_recorders(engine, call_id);
        std::optional<CallRecord> ending;
        engine.calls().update(call_id, [&](CallRecord& record) {
            if (!std::exchange(record.writes_history, false)) return;
            ending = record;
        });
        if (ending) write_history(engine, call_id, *ending, false);
    }
}

}  // namespace sip
