#pragma once
// The engine's spine: the engine behind ENGINE with the parts of what it
// knows, the application handle APP_HANDLE it raises windows and notifies
// through (its events go to the sink of its options), its error kind, and
// the start and shutdown of the SIP stack.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/contract_texts.h"
#include "common/result.h"
#include "common/app_handle.h"
#include "sip/events.h"
#include "sip/account_table.h"
#include "sip/background_tasks.h"
#include "sip/call_table.h"
#include "sip/guarded.h"
#include "sip/repeated_calls.h"
#include "sip/stack/stack.h"
#include "sip/trace_ring.h"
#include "sip/webhook.h"

namespace database {
class Database;
}

namespace sip {


inline constexpr const char* kEngineTarget = orl::contract::kEngineLogTarget;
inline constexpr const char* kUserAgent = "Orlentic/0.9.6 (linux)";

class SipError {
public:
    enum class Kind { Native, NotInitialized, Invalid, AccountNotFound, CallNotFound };

    static SipError native(sipstack::Status code) { return SipError(Kind::Native, code, {}); }
    static SipError not_initialized() { return SipError(Kind::NotInitialized, 0, {}); }
    static SipError invalid(std::string text) { return SipError(Kind::Invalid, 0, std::move(text)); }
    static SipError account_not_found(std::string id) { return SipError(Kind::AccountNotFound, 0, std::move(id)); }
    static SipError call_not_found(std::string id) { return SipError(Kind::CallNotFound, 0, std::move(id)); }

    Kind kind() const { return kind_; }
    std::string display() const;
    // The variant name, with its payload in parentheses.
    std::string debug() const;
    operator orl::Error() const { return orl::make_error(display()); }

private:
    SipError(Kind kind, sipstack::Status code, std::string text) : kind_(kind), code_(code), text_(std::move(text)) {}
    Kind kind_;
    sipstack::Status code_;
    std::string text_;
};

// The stack's transport ids while it runs; -1 for one it could not make.
struct StackTransports {
    std::int32_t udp = -1;
    std::int32_t tcp = -1;
    std::int32_t tls = -1;
};

// Where call events are posted, with the extra headers of each post in
// this order; no URL: nowhere.
struct WebhookTarget {
    std::optional<std::string> url;
    std::map<std::string, std::string> headers;
};

struct EngineOptions {
    // The local address the transports bind; empty: the machine's default.
    std::string bind_address;
    // An extra trust anchor for TLS servers besides the system's.
    std::string ca_file;
    // The sound device choice of the libre stack: "", "null", "null:tone=HZ" or "null:voice=HZ".
    std::string audio;
    // The stack to drive; null: libre.
    std::function<std::unique_ptr<sipstack::Stack>()> make_stack;
    // The account password kept in the credential store under the account
    // id; none when absent or unreadable. Null: no stored passwords.
    std::function<std::optional<std::string>(const std::string& account_id)> load_account_password;
    // An incoming call still ringing after this is answered 480.
    std::chrono::milliseconds no_answer_time{120'000};
    // Whole seconds since 1970 for call times; null: the system clock.
    std::function<std::int64_t()> clock_seconds;
    // Receives every event the engine reports; null: events are dropped.
    EventSink events;
    // Whether a started stack gets the audio-level poller: only the
    // program's engine, whose events a page may show as meters.
    bool poll_audio_levels = false;
};

// The audio-level poller's rest between calls: each call created ends it.
struct PollerRest {
    std::mutex mutex;
    std::condition_variable wake;
    bool call_created = false;
    bool stopping = false;
};

// One engine: its stack and what it knows, each part behind a lock of its
// own. No part's lock is held across a stack call, an event, a store access
// or another part's lock. The process has one engine behind ENGINE; unit
// tests build their own on a fake stack. Its store (the start-up settings,
// the history rows, the contacts' names) outlives it.
class Engine {
public:
    Engine(orl::AppHandlePtr app, database::Database& store, EngineOptions options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    sipstack::Stack& stack() { return *stack_; }
    const EngineOptions& options() const { return options_; }
    database::Database& store() const { return store_; }

    // Hands the event to the application; dropped without a handle.
    void emit(const EngineEvent& event);
    // Null without a handle.
    orl::AppHandle* app() const { return app_.get(); }
    // Whether an emitted event would reach a listener; without a handle
    // (an engine of the tests, on its own sink) every event does.
    bool listened(std::string_view event) const { return !app_ || app_->listens(event); }

    CallTable& calls() { return calls_; }
    AccountTable& accounts() { return accounts_; }
    Guarded<bool>& dnd() { return dnd_; }
    // The wait before an incoming call is answered; none: never.
    Guarded<std::optional<std::uint64_t>>& auto_answer_delay() { return auto_answer_delay_; }
    Guarded<WebhookTarget>& webhook() { return webhook_; }
    // The stack's lamp of each subscribed extension.
    Guarded<std::unordered_map<std::string, std::int32_t>>& lamp_ids() { return lamp_ids_; }
    // Known from the start of the stack to its shutdown; none outside it.
    Guarded<std::optional<StackTransports>>& transports() { return transports_; }
    bool started() const { return transports_.get().has_value(); }

    // The slow ends of calls (stereo merges); drained before the stack goes.
    BackgroundTasks tasks;

    // Missed calls written and incoming calls announced, one per burst from a source.
    RepeatedCalls missed_calls;
    RepeatedCalls announced_calls;

    // Serialises starts, so that two never create two stacks.
    std::mutex start_mutex;

    // The last messages the stack passed.
    TraceRing& trace() { return trace_; }
    // The poster of the call events' webhooks, started on the first event
    // that has somewhere to go.
    WebhookPoster& webhook_poster();
    PollerRest& poller_rest() { return poller_rest_; }
    // Keeps the audio-level poller's thread that `spawn` starts, on the
    // first call only; the engine stops and joins it when it goes.
    void start_level_poller(const std::function<std::thread()>& spawn);

private:
    orl::AppHandlePtr app_;
    database::Database& store_;
    EngineOptions options_;
    CallTable calls_;
    AccountTable accounts_;
    Guarded<bool> dnd_;
    Guarded<std::optional<std::uint64_t>> auto_answer_delay_;
    Guarded<WebhookTarget> webhook_;
    Guarded<std::unordered_map<std::string, std::int32_t>> lamp_ids_;
    Guarded<std::optional<StackTransports>> transports_;
    TraceRing trace_;
    std::once_flag poster_made_;
    std::unique_ptr<WebhookPoster> webhook_poster_;
    PollerRest poller_rest_;
    std::once_flag poller_started_;
    std::thread poller_;
    std::unique_ptr<sipstack::Stack> stack_;
};

// Stores the handle (the first one stays) and the engine state; a second
// call fails with Invalid "engine already initialized".
std::optional<SipError> create_engine(orl::AppHandlePtr app, database::Database& store, EngineOptions options = {});

// The process's engine; null until create_engine. Only the command boundary
// and the program's start and exit look it up; everything below takes the
// engine it works on.
Engine* engine();

orl::Status start_stack(Engine& engine);
void shutdown_engine(Engine& engine);

// The stack's account id and the host text of an added account.
orl::Result<std::pair<std::int32_t, std::string>> lookup_account(Engine& engine, const std::string& account_id);

// Makes the calling thread known to the engine's running stack, once.
void register_stack_thread(Engine& engine);

// The stack's log callback: one line of the library into the program's log.
void stack_log_writer(int level, const char* text, int length);

// The text as the library gets it: one holding a NUL byte becomes empty.
std::string to_c_string(std::string_view text);

// A setting as text: absent or unreadable gives "", a JSON string literal
// its decoded text, anything else the stored text.
std::string read_setting_text(std::string_view key, database::Database& db);

}  // namespace sip
