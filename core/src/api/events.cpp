#include "api/events.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <type_traits>

#include "api/agent_records.h"
#include "api/engine_records.h"
#include "api/provisioning_records.h"
#include "api/record_table.h"
#include "common/contract_texts.h"
#include "common/heap_trim.h"
#include "common/log.h"
#include "common/tracked_emit.h"

namespace api {

// Instantiated beside their tables.
extern template struct RecordCodec<sip::SipTraceEntry, Crossing::ReadWritten>;
extern template struct RecordCodec<sip::TranscriptionEvent, Crossing::ReadWritten>;
extern template struct RecordCodec<AgentSessionInfo, Crossing::ReadWritten>;
extern template struct RecordCodec<AgentSessionEnded, Crossing::ReadWritten>;
extern template struct RecordCodec<AgentStatusPayload, Crossing::ReadWritten>;
extern template struct RecordCodec<AgentWsState, Crossing::ReadWritten>;
extern template struct RecordCodec<AgentErrorEvent, Crossing::ReadWritten>;
extern template struct RecordCodec<ImportResult, Crossing::ReadWritten>;

using sip::AudioLevel;
using sip::BlfUpdate;
using sip::CallStateChanged;
using sip::IncomingCall;
using sip::MessageWaiting;
using sip::RecordingState;
using sip::RegistrationState;
using sip::TransferStatus;

template <>
struct RecordTable<IncomingCall> {
    static constexpr const char* name = "IncomingCall";
    static constexpr auto fields = std::tuple{required("callId", &IncomingCall::call_id),
                                              required("remoteNumber", &IncomingCall::remote_number),
                                              optional("remoteName", &IncomingCall::remote_name),
                                              optional("accountId", &IncomingCall::account_id),
                                              optional("answerAfterSeconds", &IncomingCall::answer_after_seconds)};
};
template <>
struct RecordTable<TransferStatus> {
    static constexpr const char* name = "TransferStatus";
    static constexpr auto fields =
        std::tuple{required("callId", &TransferStatus::call_id), required("statusCode", &TransferStatus::status_code),
                   required("statusText", &TransferStatus::status_text), required("final", &TransferStatus::final)};
};
template <>
struct RecordTable<AudioLevel> {
    static constexpr const char* name = "AudioLevel";
    static constexpr auto fields =
        std::tuple{required("callId", &AudioLevel::call_id), required("outgoing", &AudioLevel::outgoing),
                   required("incoming", &AudioLevel::incoming)};
};
template <>
struct RecordTable<RecordingState> {
    static constexpr const char* name = "RecordingState";
    static constexpr auto fields =
        std::tuple{required("callId", &RecordingState::call_id), required("recording", &RecordingState::recording)};
};
template <>
struct RecordTable<BlfUpdate> {
    static constexpr const char* name = "BlfUpdate";
    static constexpr auto fields =
        std::tuple{required("extension", &BlfUpdate::extension), required("status", &BlfUpdate::status, kBlfStatus),
                   optional("caller", &BlfUpdate::caller)};
};
template <>
struct RecordTable<MessageWaiting> {
    static constexpr const char* name = "MessageWaiting";
    static constexpr auto fields =
        std::tuple{required("accountId", &MessageWaiting::account_id), required("waiting", &MessageWaiting::waiting),
                   required("newMessages", &MessageWaiting::new_messages),
                   required("oldMessages", &MessageWaiting::old_messages),
                   optional("urgentNew", &MessageWaiting::urgent_new),
                   optional("urgentOld", &MessageWaiting::urgent_old)};
};

template struct RecordCodec<IncomingCall, Crossing::ReadWritten>;
template struct RecordCodec<TransferStatus, Crossing::ReadWritten>;
template struct RecordCodec<AudioLevel, Crossing::ReadWritten>;
template struct RecordCodec<RecordingState, Crossing::ReadWritten>;
template struct RecordCodec<BlfUpdate, Crossing::ReadWritten>;
template struct RecordCodec<MessageWaiting, Crossing::ReadWritten>;

template <> struct Codec<IncomingCall> : RecordCodec<IncomingCall, Crossing::ReadWritten> {};
template <> struct Codec<TransferStatus> : RecordCodec<TransferStatus, Crossing::ReadWritten> {};
template <> struct Codec<AudioLevel> : RecordCodec<AudioLevel, Crossing::ReadWritten> {};
template <> struct Codec<RecordingState> : RecordCodec<RecordingState, Crossing::ReadWritten> {};
template <> struct Codec<BlfUpdate> : RecordCodec<BlfUpdate, Crossing::ReadWritten> {};
template <> struct Codec<MessageWaiting> : RecordCodec<MessageWaiting, Crossing::ReadWritten> {};

// A state change is its call and its state; only the end of an outgoing
// call that failed adds the status it failed with, so every other event
// stays two keys long.
template <>
struct Codec<CallStateChanged> {
    static OJson encode(const CallStateChanged& v) {
        OJson out = OJson::object();
        out["callId"] = v.call_id;
        out["state"] = v.state;
        if (v.status_code) out["statusCode"] = *v.status_code;
        if (v.status_text) out["statusText"] = *v.status_text;
        return out;
    }
    static std::string ts_type() { return "CallStateChanged"; }
    static std::string ts_interface() {
        return "export interface CallStateChanged {\n  callId: string;\n  state: CallState;\n  statusCode?: number;\n"
               "  statusText?: string;\n}\n";
    }
};

// The reason is there only when the engine refused the account itself: a
// missing key, not a null, tells the page that the registrar decided.
template <>
struct Codec<RegistrationState> {
    static OJson encode(const RegistrationState& v) {
        OJson out = OJson::object();
        out["accountId"] = v.account_id;
        out["state"] = v.state;
        if (v.reason) out["reason"] = *v.reason;
        if (v.cause) out["cause"] = *v.cause;
        if (v.status_code) out["statusCode"] = *v.status_code;
        return out;
    }
    static std::string ts_type() { return "RegistrationState"; }
    static std::string ts_interface() {
        return "export interface RegistrationState {\n  accountId: string;\n  state: RegistrationStatus;\n  reason?: string;\n"
               "  cause?: RegistrationFailure;\n  statusCode?: number;\n}\n";
    }
};

namespace {

template <class T>
struct Named;
template <> struct Named<CallStateChanged> { static constexpr const char* name = "sip:call_state_changed"; };
template <> struct Named<IncomingCall> { static constexpr const char* name = "sip:incoming_call"; };
template <> struct Named<TransferStatus> { static constexpr const char* name = "sip:transfer_status"; };
template <> struct Named<AudioLevel> { static constexpr const char* name = "sip:audio_level"; };
template <> struct Named<RecordingState> { static constexpr const char* name = "sip:recording_state"; };
template <> struct Named<RegistrationState> { static constexpr const char* name = "sip:registration_state"; };
template <> struct Named<BlfUpdate> { static constexpr const char* name = "sip:blf_update"; };
template <> struct Named<MessageWaiting> { static constexpr const char* name = "sip:message_waiting"; };
template <> struct Named<sip::SipTraceEntry> { static constexpr const char* name = "sip:trace"; };
template <> struct Named<sip::TranscriptionEvent> { static constexpr const char* name = "transcription:event"; };

template <class E>
void add_declaration(std::string& out) {
    if constexpr (!std::is_same_v<E, sip::SipTraceEntry> && !std::is_same_v<E, sip::TranscriptionEvent>)
        out += Codec<E>::ts_interface() + "\n";
}

template <class Variant>
struct Catalogue;
template <class... E>
struct Catalogue<std::variant<E...>> {
    static std::vector<EventSpec> specs() { return {EventSpec{Named<E>::name, Codec<E>::ts_type()}...}; }
    static std::string declarations() {
        std::string out;
        // The trace and transcription records are declared with the others.
        (add_declaration<E>(out), ...);
        return out;
    }
};

}  // namespace

const std::vector<EventSpec>& event_catalogue() {
    static const std::vector<EventSpec> events = [] {
        auto specs = Catalogue<sip::EngineEvent>::specs();
        // Sent by the shell, not by the engine: a second start's URL.
        specs.push_back(EventSpec{"deep-link://new-url", "string[]"});
        // Sent by the call-centre agent; their payloads are declared with the records.
        specs.push_back(EventSpec{kAgentSessionStarted, Codec<AgentSessionInfo>::ts_type()});
        specs.push_back(EventSpec{kAgentSessionEnded, Codec<AgentSessionEnded>::ts_type()});
        specs.push_back(EventSpec{kAgentStatusChanged, Codec<AgentStatusPayload>::ts_type()});
        specs.push_back(EventSpec{kAgentWsState, Codec<AgentWsState>::ts_type()});
        specs.push_back(EventSpec{kAgentWsEvent, "unknown"});
        specs.push_back(EventSpec{kAgentError, Codec<AgentErrorEvent>::ts_type()});
        // Sent by the bootstrap provisioning and the updater.
        specs.push_back(EventSpec{"provision:applied", Codec<ImportResult>::ts_type()});
        specs.push_back(EventSpec{"provision:failed", "string"});
        specs.push_back(EventSpec{"updater:progress", "UpdateProgress"});
        // Sent by the desktop host to a window's own page when the window changes.
        specs.push_back(EventSpec{"window:resized", "WindowSize"});
        specs.push_back(EventSpec{"window:moved", "WindowPosition"});
        specs.push_back(EventSpec{"window:focus", "boolean"});
        // Sent by the desktop host to the main window's page: a close that is to end the program.
        specs.push_back(EventSpec{"window:close-requested", "null"});
        std::sort(specs.begin(), specs.end(), [](const EventSpec& a, const EventSpec& b) { return a.name < b.name; });
        return specs;
    }();
    return events;
}

std::string event_ts_declarations() {
    // The updater's and the desktop host's payloads are written by their own
    // code: a progress leaves out the counts it does not know yet.
    return Catalogue<sip::EngineEvent>::declarations() +
           "export interface UpdateProgress {\n  phase: UpdatePhase;\n  downloaded?: number;\n  total?: number;\n}\n\n"
           "export interface WindowSize {\n  width: number;\n  height: number;\n}\n\n"
           "export interface WindowPosition {\n  x: number;\n  y: number;\n}\n\n";
}

const char* event_name(const sip::EngineEvent& event) {
    return std::visit([](const auto& e) { return Named<std::decay_t<decltype(e)>>::name; }, event);
}

OJson encode_event(const sip::EngineEvent& event) {
    return std::visit([](const auto& e) { return Codec<std::decay_t<decltype(e)>>::encode(e); }, event);
}

void publish(orl::AppHandle* app, const sip::EngineEvent& event) {
    if (app) app->emit(event_name(event), encode_event(event));
}

namespace {

// The trace's events to the page (or the headless host's writer): as many in
// flight as the agent's events may be. A SIP flood makes one per message;
// beyond the bound they are dropped, with one log line for each burst of
// drops. The trace ring keeps every entry all the same.
class TraceFlow {
public:
    void publish(orl::AppHandle& app, const sip::EngineEvent& event) {
        const std::size_t waiting = in_flight_->load();
        if (waiting >= kMaxTraceEventsInFlight) {
            trim_due_->store(true);
            if (!dropping_.exchange(true))
                LOG_WARN(orl::contract::kEngineLogTarget,
                         "sip:trace: {} events wait for the page; further ones are dropped until it has caught up "
                         "(the trace buffer keeps them)",
                         kMaxTraceEventsInFlight);
            return;
        }
        // A burst lasts until the page has taken half of what waited: one
        // line for it, not one each time a single event gets through.
        if (dropping_.load() && waiting > kMaxTraceEventsInFlight / 2) return;
        dropping_.store(false);
        ++*in_flight_;
        orl::emit_tracked(app, event_name(event), encode_event(event),
                          orl::delivery_token([in_flight = in_flight_, trim_due = trim_due_] {
                              // Once a flood's events are all out, what they took goes back to the system.
                              if (--*in_flight == 0 && trim_due->exchange(false)) orl::release_free_heap();
                          }));
    }

private:
    // Shared with the events' tokens, which may outlive the sink.
    std::shared_ptr<std::atomic<std::size_t>> in_flight_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<std::atomic<bool>> trim_due_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> dropping_{false};
};

}  // namespace

sip::EventSink app_event_sink(orl::AppHandlePtr app) {
    auto traces = std::make_shared<TraceFlow>();
    return [app = std::move(app), traces](const sip::EngineEvent& event) {
        if (app && std::holds_alternative<sip::SipTraceEntry>(event)) traces->publish(*app, event);
        else publish(app.get(), event);
    };
}

}  // namespace api
