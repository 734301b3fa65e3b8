#pragma once
// What a logged-in agent does besides logging in and out: pause reasons and
// queues, pausing and coming back, the extension's record, the call and
// service histories, and service-record forms. Each takes a copy of the
// session's client, sends one request with it and returns the server's
// answer; pause and unpause also record the status in the session and
// announce it.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_client.h"
#include "agent/agent_error.h"
#include "agent/session.h"
#include "api/agent_records.h"
#include "common/app_handle.h"

namespace agent {

// The client operations of the histories and the service records.
HttpOutcome<nlohmann::json> historico_chamadas(const AgentClient& client, const std::string& inicio,
                                               const std::string& fim);
HttpOutcome<nlohmann::json> historico_atendimentos(const AgentClient& client, const std::string& inicio,
                                                   const std::string& fim, const std::optional<std::string>& protocolo,
                                                   const std::optional<std::string>& telefone);
// PUT atualizar for an object whose `uuid` is a non-empty string, else POST inserir.
HttpOutcome<nlohmann::json> atendimento_save(const AgentClient& client, const nlohmann::json& payload);

orl::Result<std::vector<api::Pausa>, AgentError> list_pausas(AgentService& agent);
orl::Result<std::vector<api::Fila>, AgentError> list_filas(AgentService& agent);
std::optional<AgentError> pause(AgentService& agent, const orl::AppHandlePtr& app, const std::string& identificador,
                                const std::optional<std::vector<std::string>>& filas);
std::optional<AgentError> unpause(AgentService& agent, const orl::AppHandlePtr& app,
                                  const std::optional<std::vector<std::string>>& filas);
// Fails with "sem sessão ativa" without a session, else with agent error texts.
orl::Result<api::RamalInfo> ramal_info(AgentService& agent);
orl::Result<nlohmann::json, AgentError> call_history(AgentService& agent, const std::string& inicio,
                                                  const std::string& fim);
orl::Result<nlohmann::json, AgentError> atendimento_history(AgentService& agent, const std::string& inicio,
                                                         const std::string& fim,
                                                         const std::optional<std::string>& protocolo,
                                                         const std::optional<std::string>& telefone);
orl::Result<nlohmann::json, AgentError> atendimento_form(AgentService& agent, const std::string& uuid);
orl::Result<nlohmann::json, AgentError> save_atendimento(AgentService& agent, const nlohmann::json& payload);

}  // namespace agent
