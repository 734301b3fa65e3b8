#include <optional>
#include <string>

#include "agent/session.h"
#include "api/agent_records.h"
#include "commands/registry.h"

namespace commands {
namespace {

template <class T>
orl::Result<T> answer(agent::Expected<T, agent::AgentError> outcome) {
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
}

}  // namespace commands
