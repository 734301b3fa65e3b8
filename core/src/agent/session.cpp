/*
 * Carries an agent from login to logout across the call-centre server, the SIP engine and the user
 * interface. The login does its server queries first, then swaps the accounts in the engine,
 * attaches the agent to the extension, opens the event listener, and stores the session last. The
 * logout takes the stored session away first and then undoes those steps, logging failures instead
 * of stopping at them. One mutex keeps a login or logout whole, a second guards just the stored
 * session, and a third guards the list of listeners. A single process-wide service is created on
 * first need and kept until the process ends.
 */
#include "agent/session.h"

#include <atomic>

#include <fmt/format.h>

#include "agent/jwt_claim.h"
#include "common/log.h"
#include "database/account_operations.h"
#include "database/accounts.h"
#include "database/database.h"
#include "net/http_fetch.h"
#include "sip/accounts.h"
#include "sip/engine.h"

namespace agent {
namespace {

// Without an app handle the event is dropped silently, so login and logout also run where no
// interface is attached.
void emit(const orl::AppHandlePtr& app, const char* event, api::OJson payload) {
    if (app) app->emit(event, std::move(payload));
}

void emit_status(const orl::AppHandlePtr& app, AgentStatus status, std::optional<std::string> pausa_id,
                 std::optional<std::string> pausa_label) {
    emit(app, api::kAgentStatusChanged,
         api::Codec<api::AgentStatusPayload>::encode({status_text(status), std::move(pausa_id), std::move(pausa_label)}));
}

// The request's reply read as a record; a failure to send is a transport error.
template <class Record, class Reader>
HttpOutcome<Record> request_record(const AgentClient& client, const char* method, const std::string& path,
                                   std::optional<std::string> body, Reader read) {
    // Sending and decoding fail separately: an error here means there is no reply to look at,
    // while one from the decoding below concerns the reply that came back.
    auto reply = send_agent_request(client, method, path, std::move(body));
    if (!reply) return orl::unexpected(std::move(reply).error());
    return agent_http_decode_record<Record>(*reply, method, path, read);
}

// The two parts are encoded one at a time, before the slashes are added, so that the slashes of
// the path are the only separators. Segments acme and 1001 give /services/rest/ramal/acme/1001. If
// either part cannot be encoded there is no path and no request is made.
HttpOutcome<std::string> ramal_path(const std::string& company, const std::string& ramal) {
    auto company_segment = encode_path_segment(company);
    if (!company_segment) return orl::unexpected(std::move(company_segment).error());
    auto ramal_segment = encode_path_segment(ramal);
    if (!ramal_segment) return orl::unexpected(std::move(ramal_segment).error());
    return fmt::format("/services/rest/ramal/{}/{}", *company_segment, *ramal_segment);
}

}  // namespace

const char* status_text(AgentStatus status) {
    switch (status) {
        case AgentStatus::Offline: return "offline";
        case AgentStatus::Available: return "available";
        case AgentStatus::Paused: return "paused";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new status lacks its text.
    return "offline";
}

AgentService::AgentService(AgentEnvironment environment) : environment_(std::move(environment)) {}

AgentService::~AgentService() { stop_listeners(); }

// The configuration is checked before the engine is looked at, so a bad one is reported as such
// even when there is no engine.
orl::Status AgentService::add_account(database::AccountConfig config) const {
    if (auto checked = database::check_account_config(config); !checked) return checked;
    if (!environment_.engine) return orl::Error(sip::SipError::not_initialized());
    return sip::add_account(*environment_.engine, std::move(config));
}

orl::Status AgentService::remove_account(const std::string& id) const {
    if (!environment_.engine) return orl::Error(sip::SipError::not_initialized());
    return sip::remove_account(*environment_.engine, id);
}

// Engine calls come from threads the SIP library knows; the engine
// registers each thread once, and only while its stack runs.
void AgentService::register_thread() const {
    if (environment_.engine) sip::register_stack_thread(*environment_.engine);
}

// The engine keeps an account it would not put on a transport (TLS asked
// for, no TLS transport) as refused rather than send it in clear.
bool AgentService::engine_refused_agent_account() const {
    // No engine counts as refused, so a caller cannot mistake it for a registered account.
    if (!environment_.engine) return true;
    auto found = sip::lookup_account(*environment_.engine, kAgentAccountId);
    // A refused TLS account leaves no entry at all.
    return !found || found->first < 0;
}

// A failed read gives an empty list, the same as having no such accounts. The login then goes on
// without taking accounts off the engine, and the session has none to put back.
std::vector<std::string> AgentService::snapshot_regular_accounts() const {
    auto rows = database::list_accounts(*environment_.db);
    if (!rows) {
        LOG_WARN(kSessionLogTarget, "agent: snapshot_regular_accounts read failed: {}", rows.message());
        return {};
    }
    std::vector<std::string> ids;
    // The agent's own id is left out so that the swap does not treat it as one of the user's
    // accounts.
    for (const auto& row : *rows)
        if (row.is_active && row.register_on_start && row.id != kAgentAccountId) ids.push_back(row.id);
    return ids;
}

// Works from the row as stored now, not from what the login saw, so edits made during the session
// take effect when the account comes back.
orl::Status AgentService::reregister_account(const std::string& id) const {
    register_thread();
    auto rows = database::list_accounts(*environment_.db);
    if (!rows) return rows.error();
    const database::AccountRow* row = nullptr;
    for (const auto& candidate : *rows) {
        if (candidate.id == id) {
            row = &candidate;
            break;
        }
    }
    // An account deleted since the snapshot ends here as an error, which the logout logs and
    // put_back ignores.
    if (!row) return orl::make_error(fmt::format("conta '{}' não encontrada no DB", id));
    // Success without adding anything: the user has turned registration at start off in the
    // meantime.
    if (!row->register_on_start) return {};
    database::AccountConfig config;
    config.id = row->id;
    config.display_name = row->display_name;
    config.sip_user = row->sip_user;
    config.sip_domain = row->sip_domain;
    config.auth_user = row->auth_user;
    config.outbound_proxy = row->outbound_proxy;
    config.transport = row->transport;
    config.srtp_mode = row->srtp_mode;
    config.voicemail_uri = row->voicemail_uri;
    config.pickup_prefix = row->pickup_prefix;
    // The row's port is signed 32-bit; the engine takes its low 16 bits.
    config.port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(row->port) & 0xFFFF);
    config.register_on_start = true;
    // Stored accounts are not marked as carrying an HA1 digest, unlike the agent's account, where
    // the extension record decides.
    config.password_is_ha1 = false;
    return add_account(std::move(config));
}

// A null result is not a login failure: the session goes on without live events. It happens when
// no address can be derived from the server and token, which is logged and sent to the interface
// as an error event, or when there is no app to deliver events to.
std::shared_ptr<WsListener> AgentService::start_listener(const orl::AppHandlePtr& app, const AgentClient& client,
                                                         const std::string& token) {
    auto endpoint = derive_ws_endpoint(client.base(), token);
    if (!endpoint) {
        LOG_ERROR(kWsLogTarget, "agent ws: URL inválida ({})", endpoint.error());
        emit(app, api::kAgentError, api::Codec<api::AgentErrorEvent>::encode({"ws", endpoint.error()}));
        return nullptr;
    }
    if (!app) return nullptr;
    auto listener = WsListener::start(app, std::move(*endpoint), {client.options().extra_ca_file});
    std::lock_guard lock(listeners_mutex_);
    // Listeners of ended sessions that have finished are let go here.
    std::erase_if(listeners_, [](const auto& l) { return l->finished(); });
    // The list shares ownership with the session. A listener whose session has ended stays here
    // until it has finished, so that the exit can still join it.
    listeners_.push_back(listener);
    return listener;
}

// The list is emptied under the lock, but the waiting is done outside it, so a slow listener does
// not hold up other users of the list. All are told to stop before the first join, which lets them
// wind down side by side instead of one after another. A second call finds an empty list and
// returns at once.
void AgentService::stop_listeners() {
    std::vector<std::shared_ptr<WsListener>> running;
    {
        std::lock_guard lock(listeners_mutex_);
        running.swap(listeners_);
    }
    for (auto& listener : running) listener->stop();
    for (auto& listener : running) listener->join();
}

std::optional<api::AgentSessionInfo> AgentService::status() const {
    std::lock_guard lock(session_mutex_);
    if (!session_) return std::nullopt;
    return session_->info();
}

// Hands out a copy of the client, so requests can be made without holding the session lock and
// without a reference into a session that a logout may remove.
orl::Result<AgentClient, AgentError> AgentService::current_client() const {
    std::lock_guard lock(session_mutex_);
    if (!session_) return AgentError::no_session();
    return session_->client;
}

orl::Result<api::AgentSessionInfo, AgentError> AgentService::login(const orl::AppHandlePtr& app, const std::string& server,
                                                                const std::string& login, const std::string& password,
                                                                const std::string& ramal) {
    // Held to the end, network calls included. session_mutex_ is taken just for the short
    // accesses, so status() can answer while a login is waiting for the server.
    std::lock_guard operation(operation_mutex_);
    {
        std::lock_guard lock(session_mutex_);
        // Stays true until the session is stored at the end, because storing one takes the
        // operation lock held here.
        if (session_) return AgentError::already_active();
    }

    // From here until the snapshot of the accounts, nothing has been changed in the engine or in
    // the stored session, so a failure simply returns.
    auto made = AgentClient::create(server, environment_.client);
    if (!made) return AgentError(std::move(made).error());
    AgentClient client = std::move(*made);

    nlohmann::ordered_json login_body;
    login_body["login"] = login;
    login_body["senha"] = password;
    // Invalid UTF-8 in the typed login or password is replaced by U+FFFD when the body is written;
    // the library's default handler would throw instead.
    auto reply = request_record<LoginResponse>(client, "POST", "/services/rest/login",
                                               login_body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                                               read_login_response);
    if (!reply) return AgentError(std::move(reply).error());

    std::optional<std::string> company = reply->empresa;
    // The token is consulted only when the reply has no empresa or a null one. An empty string in
    // the reply does not fall back to the claim; it fails the check below.
    if (!company) company = jwt_claim(reply->token, "empresa");
    // Must come before the requests below, which go out through this same client.
    client.set_token(reply->token);
    if (!company || company->empty())
        return AgentError(AgentHttpError::invalid_response(
            "claim 'empresa' não encontrado no JWT — não é possível resolver o ramal"));

    auto path = ramal_path(*company, ramal);
    if (!path) return AgentError(std::move(path).error());
    auto ramal_info = request_record<RamalInfo>(client, "GET", *path, std::nullopt, read_ramal_info);
    if (!ramal_info) return AgentError(std::move(ramal_info).error());
    // The record reader turns a missing senha into an empty one, so both cases end here, before
    // the user's accounts are touched.
    if (ramal_info->senha.empty()) return AgentError::not_webrtc_no_digest();

    // The calls below enter the engine from whichever thread runs the login, so it has to be
    // registered first.
    register_thread();
    const std::vector<std::string> regular = snapshot_regular_accounts();
    // A removal that fails is logged and the id stays in the list, so the account is still among
    // those added again later.
    for (const auto& id : regular) {
        if (auto removed = remove_account(id); !removed)
            LOG_WARN(kSessionLogTarget, "agent: falha ao desregistrar conta '{}' (continuando): {}", id,
                     removed.message());
    }
    // Every failure return from here up to the attach must call this, or the user's own accounts
    // stay off the engine. Its results are dropped, so one account that cannot return does not
    // keep the others out and the caller gets the original error.
    auto put_back = [&] {
        for (const auto& id : regular) (void)reregister_account(id);
    };

    database::AccountConfig account;
    account.id = kAgentAccountId;
    account.display_name = ramal_info->numero;
    account.sip_user = ramal_info->numero;
    account.sip_domain = ramal_info->sip_domain;
    account.sip_password = ramal_info->senha;
    // May be empty, as the extension record's login is optional.
    account.auth_user = ramal_info->login;
    account.transport = "TLS";
    account.port = 5061;
    account.register_on_start = true;
    account.srtp_mode = "mandatory";
    // For a webrtc extension, senha is handed to the engine as a ready HA1 digest; otherwise it is
    // handed over as a plain password.
    account.password_is_ha1 = ramal_info->webrtc;
    if (auto added = add_account(account); !added) {
        put_back();
        return AgentError::pjsip(added.message());
    }
    // Its SRTP keys would travel in clear SDP over any other transport.
    if (engine_refused_agent_account()) {
        (void)remove_account(kAgentAccountId);
        // Runs after the agent's account is gone, so the two sets of accounts do not overlap in
        // the engine.
        put_back();
        return AgentError::pjsip(sip::SipError::invalid("TLS not available").display());
    }

    nlohmann::ordered_json attach_body;
    attach_body["ramal"] = ramal;
    // The last step that can fail the login. The server learns of the agent once the SIP account
    // is in place, so the earlier failures have nothing to detach there.
    auto attached = agent_http_post_json(client, "/services/rest/agente/associar", nlohmann::json(attach_body));
    if (!attached) {
        // Asked again since a network call lies in between; the engine registers a thread once,
        // however often this is called.
        register_thread();
        (void)remove_account(kAgentAccountId);
        put_back();
        return AgentError(std::move(attached).error());
    }

    std::optional<std::string> ws_token;
    // A failure here does not end the login. The error itself is dropped, and the warning below
    // covers a failed request as well as an unreadable reply.
    if (auto resp = request_record<Resp>(client, "GET", "/services/rest/agente/connectarWS", std::nullopt, read_resp))
        ws_token = resp->token_ws;

    std::shared_ptr<WsListener> listener;
    if (!ws_token) LOG_WARN(kSessionLogTarget, "agent: servidor não retornou tokenWS — eventos em tempo real desabilitados");
    else listener = start_listener(app, client, *ws_token);

    // Filled by position, so the order must follow AgentSession. The client is moved in here,
    // which is why the listener, which needs its address and options, is started beforehand.
    AgentSession session{server,        login,   ramal,    reply->nome,  company, std::move(*ramal_info),
                         std::move(client), regular, ws_token, std::nullopt, std::nullopt, listener,
                         AgentStatus::Available};
    // Copied out before the session is moved into place, so the event and the result need no
    // second lock.
    const api::AgentSessionInfo info = session.info();
    {
        std::lock_guard lock(session_mutex_);
        session_ = std::move(session);
    }
    // Sent after session_mutex_ is released, so a handler that asks for status() finds the session
    // and does not block on it. The start of the session is announced before its status.
    emit(app, api::kAgentSessionStarted, api::Codec<api::AgentSessionInfo>::encode(info));
    emit_status(app, AgentStatus::Available, std::nullopt, std::nullopt);
    return info;
}

std::optional<AgentError> AgentService::logout(const orl::AppHandlePtr& app) {
    std::lock_guard operation(operation_mutex_);
    std::optional<AgentSession> session;
    {
        std::lock_guard lock(session_mutex_);
        // Taken out before the slow steps, so status() reports no session at once, while the
        // operation lock keeps a new login waiting until the accounts are back.
        session.swap(session_);
    }
    if (!session) return AgentError::no_session();

    // Told to stop but not joined, so the logout does not wait for it. It remains in listeners_,
    // to be dropped by a later start or joined at exit.
    if (session->listener) session->listener->stop();

    auto reply = send_agent_request(session->client, "POST", "/services/rest/agente/desassociar", std::string());
    // A request that was not sent and a reply that cannot be accepted end in the same outcome.
    // Either is just logged: the local session ends even when the server cannot be reached.
    HttpOutcome<nlohmann::json> left = reply ? agent_http_decode_value(*reply, "POST", "/services/rest/agente/desassociar")
                                             : HttpOutcome<nlohmann::json>(std::move(reply).error());
    if (!left) LOG_WARN(kSessionLogTarget, "agent: desassociar falhou: {}", left.error().display());

    register_thread();
    // The agent's account goes before the user's accounts return, the reverse of the login's
    // order. A failed removal does not keep them from coming back.
    if (auto removed = remove_account(kAgentAccountId); !removed)
        LOG_WARN(kSessionLogTarget, "agent: unregister __agent__ falhou: {}", removed.message());
    for (const auto& id : session->regular_accounts) {
        if (auto added = reregister_account(id); !added)
            LOG_WARN(kSessionLogTarget, "agent: falha ao re-registrar '{}': {}", id, added.message());
    }

    emit(app, api::kAgentSessionEnded, api::Codec<api::AgentSessionEnded>::encode({"user-logout"}));
    emit_status(app, AgentStatus::Offline, std::nullopt, std::nullopt);
    // An empty optional means success here; a value would be the error.
    return std::nullopt;
}

namespace {
// Null until an agent is made. It is atomic because the threads that make, use and stop the agent
// need not be the same.
std::atomic<AgentService*> g_process_agent{nullptr};
}

// The static's initializer runs once, even when several threads arrive together. Later calls store
// the same pointer again and their arguments have no effect. The object is not deleted, so its
// destructor does not run and its listeners end only through an explicit stop.
void make_process_agent(sip::Engine* engine, database::Database& db) {
    // Lives until the process ends; the exit handling stops its listeners.
    static AgentService* service = [engine, &db] {
        // A test host's own CA reaches the call-centre server's REST and WebSocket too.
        AgentEnvironment environment;
        environment.engine = engine;
        environment.db = &db;
        environment.client.extra_ca_file = net::test_ca_file();
        return new AgentService(std::move(environment));
    }();
    g_process_agent = service;
}

// Two threads that both see null here still get the same service, since make_process_agent builds
// only one.
AgentService& process_agent() {
    // An agent command before the program's start made the engine gets the
    // agent without one, for good, as the first use always decided.
    if (!g_process_agent.load()) make_process_agent(nullptr, database::instance());
    return *g_process_agent.load();
}

void stop_process_agent_listeners() {
    // Reads the pointer directly instead of calling process_agent(), which would create a service,
    // and open the database instance, during exit.
    if (AgentService* service = g_process_agent.load()) service->stop_listeners();
}

}  // namespace agent
