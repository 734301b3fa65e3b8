#include <optional>
#include <string>
#include <vector>

#include "agent/agent_operations.h"
#include "agent/remembered_login.h"
#include "agent/session.h"
#include "api/agent_records.h"
#include "commands/registry.h"
#include "database/database.h"

namespace commands {
namespace {

using Filas = std::optional<std::vector<std::string>>;

template <class T>
orl::Result<T> answer(orl::Result<T, agent::AgentError> outcome) {
    if (!outcome) return orl::make_error(agent::agent_error_text(outcome.error()));
    return std::move(*outcome);
}

orl::Status answer(const std::optional<agent::AgentError>& failure) {
    if (failure) return orl::make_error(agent::agent_error_text(*failure));
    return {};
}

}  // namespace

void register_agent_commands(api::CommandSurface& surface) {
    surface.add_async("agent_login", {"server", "login", "password", "ramal"},
                      [](const api::CommandContext& ctx, std::string server, std::string login, std::string password,
                         std::string ramal) {
                          return answer(agent::process_agent().login(ctx.app, server, login, password, ramal));
                      });
    surface.add_async("agent_logout", {},
                      [](const api::CommandContext& ctx) { return answer(agent::process_agent().logout(ctx.app)); });
    surface.add_sync("agent_get_status", {}, []() -> orl::Result<std::optional<api::AgentSessionInfo>> {
        return agent::process_agent().status();
    });

    surface.add_sync("agent_get_remembered", {}, []() -> orl::Result<std::optional<api::RememberedSession>> {
        return agent::load_remembered_session(database::instance());
    });
    surface.add_sync("agent_set_remembered", {"server", "login", "ramal", "rememberPassword", "autoLogin", "password"},
                     [](std::string server, std::string login, std::string ramal, bool remember_password,
                        bool auto_login, std::optional<std::string> password) -> orl::Status {
                         return agent::set_remembered({server, login, ramal, remember_password, auto_login}, password,
                                                      database::instance());
                     });
    surface.add_sync("agent_clear_remembered", {},
                     []() -> orl::Status { return agent::clear_remembered(database::instance()); });
    surface.add_sync("agent_get_remembered_password", {"server", "login"},
                     [](std::string server, std::string login) -> orl::Result<std::optional<std::string>> {
                         return agent::load_agent_password(server, login);
                     });

    surface.add_async("agent_list_pausas", {}, [] { return answer(agent::list_pausas(agent::process_agent())); });
    surface.add_async("agent_list_filas", {}, [] { return answer(agent::list_filas(agent::process_agent())); });
    surface.add_async("agent_pause", {"identificador", "filas"},
                      [](const api::CommandContext& ctx, std::string identificador, Filas filas) {
                          return answer(agent::pause(agent::process_agent(), ctx.app, identificador, filas));
                      });
    surface.add_async("agent_unpause", {"filas"}, [](const api::CommandContext& ctx, Filas filas) {
        return answer(agent::unpause(agent::process_agent(), ctx.app, filas));
    });
    surface.add_async("agent_ramal_info", {}, [] { return agent::ramal_info(agent::process_agent()); });
    surface.add_async("agent_call_history", {"inicio", "fim"}, [](std::string inicio, std::string fim) {
        return answer(agent::call_history(agent::process_agent(), inicio, fim));
    });
    surface.add_async("agent_atendimento_history", {"inicio", "fim", "protocolo", "telefone"},
                      [](std::string inicio, std::string fim, std::optional<std::string> protocolo,
                         std::optional<std::string> telefone) {
                          return answer(agent::atendimento_history(agent::process_agent(), inicio, fim, protocolo, telefone));
                      });
    surface.add_async("agent_atendimento_form", {"uuid"}, [](std::string uuid) {
        return answer(agent::atendimento_form(agent::process_agent(), uuid));
    });
    surface.add_async("agent_atendimento_save", {"payload"}, [](api::Json payload) {
        return answer(agent::save_atendimento(agent::process_agent(), payload));
    });
}

}  // namespace commands
