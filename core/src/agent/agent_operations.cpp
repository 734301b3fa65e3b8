#include "agent/agent_operations.h"

#include <fmt/format.h>

namespace agent {
namespace {

using Json = nlohmann::json;

constexpr const char* kPausasPath = "/services/rest/agente/pausas";
constexpr const char* kFilasPath = "/services/rest/agente/filas";

template <class T>
orl::Result<T, AgentError> with_agent_error(HttpOutcome<T> outcome) {
    if (!outcome) return AgentError(std::move(outcome).error());
    return std::move(*outcome);
}

void emit_status(const orl::AppHandlePtr& app, const api::AgentStatusPayload& payload) {
    if (app) app->emit(api::kAgentStatusChanged, api::Codec<api::AgentStatusPayload>::encode(payload));
}

Json queues_member(const std::vector<std::string>& filas) {
    Json list = Json::array();
    for (const auto& fila : filas) list.push_back(fila);
    return list;
}

}  // namespace

HttpOutcome<Json> historico_chamadas(const AgentClient& client, const std::string& inicio, const std::string& fim) {
    return agent_http_post(client, "/services/rest/agente/historicoChamadas", Json{{"inicio", inicio}, {"fim", fim}});
}

HttpOutcome<Json> historico_atendimentos(const AgentClient& client, const std::string& inicio, const std::string& fim,
                                         const std::optional<std::string>& protocolo,
                                         const std::optional<std::string>& telefone) {
    Json body{{"inicio", inicio}, {"fim", fim}};
    if (protocolo) body["protocolo"] = *protocolo;
    if (telefone) body["telefone"] = *telefone;
    return agent_http_post(client, "/services/rest/agente/historicoAtendimentos", body);
}

HttpOutcome<Json> atendimento_save(const AgentClient& client, const Json& payload) {
    bool update = false;
    if (payload.is_object()) {
        const auto uuid = payload.find("uuid");
        update = uuid != payload.end() && uuid->is_string() && !uuid->get_ref<const std::string&>().empty();
    }
    if (!update) return agent_http_post(client, "/services/rest/atendimento/inserir", payload);
    const char* path = "/services/rest/atendimento/atualizar";
    auto reply = send_agent_request(client, "PUT", path, compact_json(payload));
    if (!reply) return orl::unexpected(std::move(reply).error());
    return agent_http_decode_value(*reply, "PUT", path);
}

orl::Result<std::vector<api::Pausa>, AgentError> list_pausas(AgentService& agent) {
    auto client = agent.current_client();
    if (!client) return std::move(client).error();
    auto reply = agent_http_get(*client, kPausasPath);
    if (!reply) return AgentError(std::move(reply).error());
    return with_agent_error(parse_pausas(*reply, kPausasPath));
}

orl::Result<std::vector<api::Fila>, AgentError> list_filas(AgentService& agent) {
    auto client = agent.current_client();
    if (!client) return std::move(client).error();
    auto reply = agent_http_get(*client, kFilasPath);
    if (!reply) return AgentError(std::move(reply).error());
    return with_agent_error(parse_filas(*reply, kFilasPath));
}

std::optional<AgentError> pause(AgentService& agent, const orl::AppHandlePtr& app, const std::string& identificador,
                                const std::optional<std::vector<std::string>>& filas) {
    std::optional<AgentClient> client;
    std::optional<std::string> label;
    // The status moves before the request and stays when it fails.
    if (auto none = agent.update_session([&](AgentSession& session) {
            session.pausa_id = identificador;
            session.status = AgentStatus::Paused;
            client = session.client;
            label = session.pausa_label;
        }))
        return none;
    Json body{{"identificador", identificador}};
    if (filas) body["filas"] = queues_member(*filas);
    if (auto sent = agent_http_post_json(*client, "/services/rest/agente/pausar", body); !sent)
        return AgentError(std::move(sent).error());
    emit_status(app, {status_text(AgentStatus::Paused), identificador, label});
    return std::nullopt;
}

std::optional<AgentError> unpause(AgentService& agent, const orl::AppHandlePtr& app,
                                  const std::optional<std::vector<std::string>>& filas) {
    std::optional<AgentClient> client;
    if (auto none = agent.update_session([&](AgentSession& session) {
            session.pausa_id.reset();
            session.pausa_label.reset();
            session.status = AgentStatus::Available;
            client = session.client;
        }))
        return none;
    Json body = Json::object();
    if (filas) body["filas"] = queues_member(*filas);
    if (auto sent = agent_http_post_json(*client, "/services/rest/agente/despausar", body); !sent)
        return AgentError(std::move(sent).error());
    emit_status(app, {status_text(AgentStatus::Available), std::nullopt, std::nullopt});
    return std::nullopt;
}

orl::Result<api::RamalInfo> ramal_info(AgentService& agent) {
    const auto view = agent.status();
    if (!view) return orl::make_error("sem sessão ativa");
    auto client = agent.current_client();
    if (!client) return orl::make_error(client.error().display());
    auto fail = [](AgentHttpError error) { return orl::make_error(error.display()); };

    auto company = encode_path_segment(view->empresa.value_or(""));
    if (!company) return fail(std::move(company).error());
    auto ramal = encode_path_segment(view->ramal);
    if (!ramal) return fail(std::move(ramal).error());
    const std::string path = fmt::format("/services/rest/ramal/{}/{}", *company, *ramal);
    auto reply = send_agent_request(*client, "GET", path, std::nullopt);
    if (!reply) return fail(std::move(reply).error());
    auto record = agent_http_decode_record<RamalInfo>(*reply, "GET", path, read_ramal_info);
    if (!record) return fail(std::move(record).error());
    return record->public_view();
}

orl::Result<Json, AgentError> call_history(AgentService& agent, const std::string& inicio, const std::string& fim) {
    auto client = agent.current_client();
    if (!client) return std::move(client).error();
    return with_agent_error(historico_chamadas(*client, inicio, fim));
}

orl::Result<Json, AgentError> atendimento_history(AgentService& agent, const std::string& inicio, const std::string& fim,
                                               const std::optional<std::string>& protocolo,
                                               const std::optional<std::string>& telefone) {
    auto client = agent.current_client();
    if (!client) return std::move(client).error();
    return with_agent_error(historico_atendimentos(*client, inicio, fim, protocolo, telefone));
}

orl::Result<Json, AgentError> atendimento_form(AgentService& agent, const std::string& uuid) {
    auto client = agent.current_client();
    if (!client) return std::move(client).error();
    auto segment = encode_path_segment(uuid);
    if (!segment) return AgentError(std::move(segment).error());
    return with_agent_error(agent_http_get(*client, "/services/rest/atendimento/configuracao/" + *segment));
}

orl::Result<Json, AgentError> save_atendimento(AgentService& agent, const Json& payload) {
    auto client = agent.current_client();
    if (!client) return std::move(client).error();
    return with_agent_error(atendimento_save(*client, payload));
}

}  // namespace agent
