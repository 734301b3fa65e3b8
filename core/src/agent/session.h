#pragma once
// The agent session: the one record of the logged-in agent behind its lock
// (AGENT_SESSION), the login that opens it and the logout that ends it. The
// login swaps the user's register-on-start accounts in the SIP engine for
// the extension's dedicated account `__agent__` and puts them back when a
// later step fails; the logout puts them back for good. One login or logout
// runs at a time: run together, they could leave both sets of accounts
// registered, or a listener without a session.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_client.h"
#include "agent/agent_error.h"
#include "agent/server_records.h"
#include "agent/ws_listener.h"
#include "api/agent_records.h"
#include "common/app_handle.h"
#include "common/result.h"
#include "database/account_records.h"

namespace database {
class Database;
}
namespace sip {
class Engine;
}

namespace agent {

inline constexpr const char* kSessionLogTarget = "dorvani_lib::agent::session";
inline constexpr const char* kAgentAccountId = "__agent__";

enum class AgentStatus { Offline, Available, Paused };
const char* status_text(AgentStatus status);

struct AgentSession {
    std::string server;  // as typed, not trimmed
    std::string login;
    std::string ramal;
    std::optional<std::string> nome;
    std::optional<std::string> empresa;  // never empty in a stored session
    RamalInfo ramal_info;
    AgentClient client;
    std::vector<std::string> regular_accounts;  // taken off the engine, in snapshot order
    std::optional<std::string> ws_token;
    std::optional<std::string> pausa_id;
    std::optional<std::string> pausa_label;
    std::shared_ptr<WsListener> listener;  // none without a WebSocket token
    AgentStatus status = AgentStatus::Available;

    api::AgentSessionInfo info() const { return {server, login, ramal, nome, empresa}; }
};

// What the agent reaches of the rest of the program: the engine its account
// goes to (none: every engine step fails as not initialized) and the store
// the accounts are read from, which must be set.
struct AgentEnvironment {
    sip::Engine* engine = nullptr;
    database::Database* db = nullptr;
    AgentClientOptions client;
};

class AgentService {
public:
    explicit AgentService(AgentEnvironment environment = {});
    // Stops and joins every listener still running.
    ~AgentService();
    AgentService(const AgentService&) = delete;
    AgentService& operator=(const AgentService&) = delete;

    orl::Result<api::AgentSessionInfo, AgentError> login(const orl::AppHandlePtr& app, const std::string& server,
                                                      const std::string& login, const std::string& password,
                                                      const std::string& ramal);
    // Fails only with NoSession.
    std::optional<AgentError> logout(const orl::AppHandlePtr& app);

    std::optional<api::AgentSessionInfo> status() const;
    orl::Result<AgentClient, AgentError> current_client() const;

    // Runs `change` on the session under its lock; NoSession without one.
    template <class Change>
    std::optional<AgentError> update_session(Change change) {
        std::lock_guard lock(session_mutex_);
        if (!session_) return AgentError::no_session();
        change(*session_);
        return std::nullopt;
    }

    // Active register-on-start accounts other than `__agent__`, oldest first.
    std::vector<std::string> snapshot_regular_accounts() const;
    // Adds the account to the engine again from its stored row, when the
    // row still asks to register on start.
    orl::Status reregister_account(const std::string& id) const;

    // At exit: every listener stopped and joined; sessions stay as they are.
    void stop_listeners();

private:
    orl::Status add_account(database::AccountConfig config) const;
    orl::Status remove_account(const std::string& id) const;
    void register_thread() const;
    bool engine_refused_agent_account() const;
    std::shared_ptr<WsListener> start_listener(const orl::AppHandlePtr& app, const AgentClient& client,
                                               const std::string& token);

    AgentEnvironment environment_;
    mutable std::mutex session_mutex_;  // AGENT_SESSION
    std::optional<AgentSession> session_;
    std::mutex operation_mutex_;  // one login or logout at a time
    std::mutex listeners_mutex_;
    std::vector<std::shared_ptr<WsListener>> listeners_;
};

// Makes the process's agent (AGENT_SESSION) on the program's engine and
// store, at the start; a second call keeps the first.
void make_process_agent(sip::Engine* engine, database::Database& db);
// The process's agent.
AgentService& process_agent();
// The exit handling's part: the process agent's listeners end (its session
// is not logged out). Nothing happens when no agent was ever made.
void stop_process_agent_listeners();

}  // namespace agent
