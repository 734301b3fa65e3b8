#include "sip/engine.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "database/database.h"
#include "database/input_checks.h"
#include "database/settings.h"
#include "common/log.h"
#include "sip/accounts.h"
#include "sip/audio_devices.h"
#include "sip/bye_fix.h"
#include "sip/call_events.h"
#include "sip/presence.h"
#include "sip/redaction.h"
#include "sip/rtp_ports.h"
#include "sip/trace.h"
#include "sip/utf8.h"
#include "database/settings_table.h"

namespace sip {

namespace {

constexpr const char* kStackThreadName = "orlbg";

std::mutex g_holders_mutex;
// ENGINE: set once and never destroyed, so that a thread still running at
// exit (the detached audio-level poller) never meets a freed one;
// shutdown_engine is what ends its work.
Engine* g_engine = nullptr;
orl::AppHandlePtr g_app_handle;      // APP_HANDLE: set once

// An optional leading sign, then digits only; none on anything else or overflow.
template <class T>
std::optional<T> parse_decimal(const std::string& text, bool allow_minus) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || (allow_minus && digits.front() == '-'))) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(value);
}

int library_level(const std::string& text) {
    if (text == "error") return 1;
    if (text == "warning") return 2;
    if (text == "debug") return 5;
    return 3;
}

logs::Level program_level(int library) {
    switch (std::min(library, 4)) {
        case 1: return logs::Level::Error;
        case 2: return logs::Level::Warn;
        case 3: return logs::Level::Info;
        default: return logs::Level::Debug;
    }
}

std::string stun_server(Engine& engine) {
    const std::string fallback = database::setting_default_text(database::keys::kNetStun);
    std::string text = read_setting_text(database::keys::kNetStun, engine.store());
    if (text.empty()) return fallback;
    const std::string host = text.substr(0, text.find(':'));
    if (database::is_valid_stun_host(host)) return text;
    LOG_WARN(kEngineTarget, "STUN host '{}' invalid — using default", text);
    return fallback;
}

orl::Status fail_start(Engine& engine, sipstack::Status status) {
    // A partly built stack is taken down, so that the next start begins anew.
    (void)engine.stack().destroy();
    return orl::Error(SipError::native(status));
}

}  // namespace

std::string SipError::display() const {
    switch (kind_) {
        case Kind::Native: return fmt::format(orl::contract::kStackError, code_);
        case Kind::NotInitialized: return "engine not initialized";
        case Kind::Invalid: return fmt::format("invalid argument: {}", text_);
        case Kind::AccountNotFound: return fmt::format("account {} not found", text_);
        case Kind::CallNotFound: return fmt::format("call {} not found", text_);
    }
    return {};
}

std::string SipError::debug() const {
    switch (kind_) {
        case Kind::Native: return fmt::format("Native({})", code_);
        case Kind::NotInitialized: return "NotInitialized";
        case Kind::Invalid: return fmt::format("Invalid(\"{}\")", text_);
        case Kind::AccountNotFound: return fmt::format("AccountNotFound(\"{}\")", text_);
        case Kind::CallNotFound: return fmt::format("CallNotFound(\"{}\")", text_);
    }
    return {};
}

Engine::Engine(orl::AppHandlePtr app, database::Database& store, EngineOptions options)
    : app_(std::move(app)), store_(store), options_(std::move(options)) {
    stack_ = options_.make_stack ? options_.make_stack()
                                 : sipstack::make_libre_stack({options_.bind_address, options_.ca_file, options_.audio});
}

Engine::~Engine() {
    if (poller_.joinable()) {
        {
            std::lock_guard lock(poller_rest_.mutex);
            poller_rest_.stopping = true;
        }
        poller_rest_.wake.notify_one();
        poller_.join();
    }
    tasks.drain();
    (void)stack_->destroy();
}

WebhookPoster& Engine::webhook_poster() {
    std::call_once(poster_made_, [this] { webhook_poster_ = std::make_unique<WebhookPoster>(); });
    return *webhook_poster_;
}

void Engine::start_level_poller(const std::function<std::thread()>& spawn) {
    std::call_once(poller_started_, [this, &spawn] { poller_ = spawn(); });
}

void Engine::emit(const EngineEvent& event) {
    if (options_.events) options_.events(event);
}

std::optional<SipError> create_engine(orl::AppHandlePtr app, database::Database& store, EngineOptions options) {
    std::lock_guard lock(g_holders_mutex);
    if (!g_app_handle) g_app_handle = std::move(app);
    auto fresh = std::make_unique<Engine>(g_app_handle, store, std::move(options));
    if (g_engine) return SipError::invalid("engine already initialized");
    g_engine = fresh.release();
    return std::nullopt;
}

Engine* engine() {
    std::lock_guard lock(g_holders_mutex);
    return g_engine;
}

orl::Status start_stack(Engine& engine) {
    std::lock_guard start_lock(engine.start_mutex);
    if (engine.started()) return {};
    auto& st = engine.stack();
    database::Database& db = engine.store();

    if (auto s = st.create(); s != sipstack::kSuccess) return orl::Error(SipError::native(s));

    sipstack::UaConfig ua;
    ua.max_calls = 8;
    ua.cb.on_registration_state = [&engine](int acc_id) { on_registration_state(engine, acc_id); };
    install_call_callbacks(engine, ua.cb);
    ua.cb.on_lamp_state = [&engine](int lamp_id) { on_lamp_state(engine, lamp_id); };
    ua.cb.on_message_summary = [&engine](int acc_id, const sipstack::MessageSummary& summary, bool arrived) {
        on_message_summary(engine, acc_id, summary, arrived);
    };
    ua.user_agent = to_c_string(kUserAgent);
    ua.no_answer_time = engine.options().no_answer_time;
    ua.pbx_calls_only = read_setting_text(database::keys::kNetPbxCallsOnly, db) == "true";

    const int level = library_level(read_setting_text(database::keys::kSysLogLevel, db));
    sipstack::LoggingConfig log;
    log.level = level;
    log.console_level = level;
    log.cb = &stack_log_writer;
    logs::set_max_level(program_level(level));

    const bool ice = read_setting_text(database::keys::kNetIce, db) == "true";
    sipstack::MediaConfig media;
    media.enable_ice = ice;
    media.max_host_candidates = 1;
    if (read_setting_text(database::keys::kAudioEc, db) == "false") {
        media.echo_tail_ms = 0;
    } else {
        media.echo_tail_ms = parse_decimal<std::uint32_t>(read_setting_text(database::keys::kAudioEcTail, db), false).value_or(200);
    }
    media.noise_suppression = read_setting_text(database::keys::kAudioNr, db) != "false";
    media.rtp_ports = stored_rtp_ports(db);
    if (read_setting_text(database::keys::kNetStunEnabled, db) == "true") ua.stun_servers.push_back(to_c_string(stun_server(engine)));
    media.clock_rate = 16000;

    if (auto s = st.init(ua, log, media); s != sipstack::kSuccess) return fail_start(engine, s);

    if (auto registered = register_bye_fix_module(engine); !registered) {
        (void)st.destroy();
        return registered;
    }
    if (auto registered = register_trace_module(engine); !registered) {
        (void)st.destroy();
        return registered;
    }

    sipstack::TransportConfig transport;
    transport.port = 0;
    const auto udp = st.add_transport(sipstack::TransportType::Udp, transport);
    if (!udp) return fail_start(engine, udp.error().status);
    const auto tcp = st.add_transport(sipstack::TransportType::Tcp, transport);
    if (!tcp) return fail_start(engine, tcp.error().status);
    sipstack::TransportConfig tls_transport = transport;
    tls_transport.verify_server = true;
    // The network tab's certificate: without one, a peer that opens a TLS
    // connection to us (rather than reusing ours) has no handshake to finish.
    tls_transport.certificate_file = read_setting_text(database::keys::kNetTlsCert, db);
    const auto tls = st.add_transport(sipstack::TransportType::Tls, tls_transport);
    if (!tls)
        LOG_WARN(kEngineTarget, "TLS transport creation failed (code {}), TLS will not be available", tls.error().status);

    if (auto s = st.start(); s != sipstack::kSuccess) return fail_start(engine, s);

    engine.transports().set(StackTransports{*udp, *tcp, tls ? *tls : -1});

    (void)apply_stored_devices(engine);
    if (engine.options().poll_audio_levels) start_audio_level_poller(engine);

    LOG_INFO(kEngineTarget, orl::contract::kStackStarted);
    return {};
}

void shutdown_engine(Engine& engine) {
    const bool was_started = engine.transports().exchange(std::nullopt).has_value();
    engine.accounts().clear();
    engine.lamp_ids().set({});
    // Their rows are written before the stack ends the calls; the records
    // stay, so that the stack's goodbyes name the calls and write no more.
    end_calls_at_shutdown(engine);
    engine.tasks.drain();
    if (was_started) (void)engine.stack().destroy();
    engine.calls().clear();
}

orl::Result<std::pair<std::int32_t, std::string>> lookup_account(Engine& engine, const std::string& account_id) {
    auto entry = engine.accounts().find(account_id);
    if (!entry) return orl::Error(SipError::account_not_found(account_id));
    return std::make_pair(entry->acc_id, entry->host);
}

void register_stack_thread(Engine& engine) {
    thread_local bool registered = false;
    if (registered) return;
    if (!engine.started()) return;
    if (auto s = engine.stack().register_thread(to_c_string(kStackThreadName)); s != sipstack::kSuccess) {
        LOG_WARN(kEngineTarget, orl::contract::kThreadRegistrationFailed, s);
        return;
    }
    registered = true;
}

void stack_log_writer(int level, const char* text, int length) {
    if (!text || length < 1) return;
    std::string line = utf8_lossy(std::string_view(text, static_cast<std::size_t>(length)));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty()) return;
    line = redact_auth_headers(line);
    logs::Level lv = logs::Level::Debug;
    if (level <= 1) lv = logs::Level::Error;
    else if (level == 2) lv = logs::Level::Warn;
    else if (level <= 4) lv = logs::Level::Info;
    if (logs::enabled(lv)) logs::write(lv, orl::contract::kStackLogSource, std::move(line));
}

std::string to_c_string(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return {};
    return std::string(text);
}

std::string read_setting_text(std::string_view key, database::Database& db) {
    auto value = database::settings::get_value(key, db);
    if (!value || !*value) return {};
    const std::string& stored = **value;
    auto parsed = nlohmann::json::parse(stored, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_string()) return parsed.get<std::string>();
    return stored;
}

}  // namespace sip
