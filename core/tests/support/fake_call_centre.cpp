#include "support/fake_call_centre.h"

#include <nlohmann/json.hpp>

namespace testsupport {
namespace {

std::string base64url(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int held = 0;
    for (unsigned char c : bytes) {
        bits = (bits << 8) | c;
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += kAlphabet[(bits >> held) & 0x3F];
        }
    }
    if (held > 0) out += kAlphabet[(bits << (6 - held)) & 0x3F];
    return out;
}

}  // namespace

std::string FakeCallCentre::token_with_payload(const std::string& payload_json) {
    return base64url(R"({"alg":"none"})") + "." + base64url(payload_json) + ".c2ln";
}

std::string FakeCallCentre::bearer_token() { return token_with_payload(R"({"empresa":"acme","sub":"ana"})"); }

FakeCallCentre::FakeCallCentre(const std::string& sip_domain, LoopbackHttpServer::Options options)
    : server_(std::move(options)) {
    using nlohmann::json;
    server_.route("POST", "/services/rest/login",
                  ScriptedReply::json(200, json{{"token", bearer_token()}, {"nome", "Ana"}, {"empresa", kCompany}}.dump()));
    server_.route("GET", ramal_path(),
                  ScriptedReply::json(200, json{{"numero", kRamal},
                                                {"login", "ana"},
                                                {"senha", kSipPassword},
                                                {"sipDomain", sip_domain},
                                                {"webrtc", false},
                                                {"empresa", kCompany}}
                                               .dump()));
    server_.route("POST", "/services/rest/agente/associar", ScriptedReply::json(200, "{}"));
    server_.route("GET", "/services/rest/agente/connectarWS", ScriptedReply::json(200, json{{"token_ws", kWsToken}}.dump()));
    server_.route("POST", "/services/rest/agente/desassociar", ScriptedReply::empty(204));
    server_.route("GET", "/services/rest/agente/pausas",
                  ScriptedReply::json(200, R"([{"uuid":"7","descricao":"Almoço"},{"uuid":"9","descricao":"Banheiro"}])"));
    server_.route("GET", "/services/rest/agente/filas",
                  ScriptedReply::json(200, R"([{"nome":"vendas","descricao":"Vendas","id":3},{"nome":"suporte"}])"));
    server_.route("POST", "/services/rest/agente/pausar", ScriptedReply::empty(204));
    server_.route("POST", "/services/rest/agente/despausar", ScriptedReply::empty(204));
    server_.route("POST", "/services/rest/agente/historicoChamadas", ScriptedReply::json(200, "[]"));
    server_.route("POST", "/services/rest/agente/historicoAtendimentos", ScriptedReply::json(200, "[]"));
    server_.route("POST", "/services/rest/atendimento/inserir", ScriptedReply::json(200, R"({"uuid":"novo-1"})"));
    server_.route("PUT", "/services/rest/atendimento/atualizar", ScriptedReply::json(200, R"({"ok":true})"));
    // The listener stays connected until it closes.
    server_.websocket("/agente/", {WsScript{}});
}

}  // namespace testsupport
