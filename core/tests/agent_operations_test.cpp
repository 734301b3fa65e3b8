// A logged-in agent's requests against the loopback call-centre server:
// pause and unpause with their exact bodies and events, the two lists, the
// extension's record, the histories and the service-record forms.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent_operations.h"
#include "support/agent_session_fixture.h"

namespace {

using nlohmann::json;
using testsupport::ScriptedReply;

// Tests that log in see only their own effects: the login's events are cleared away and its
// requests are skipped.
class AgentOperationsTest : public testsupport::AgentSessionFixture {
protected:
    // The base class goes first because it prepares the server whose route is replaced here. The
    // login still succeeds when connectarWS answers 404, as log_in asserts.
    void SetUp() override {
        AgentSessionFixture::SetUp();
        // Without the real-time socket: these tests read only the status events.
        fake_cc_.server().route("GET", "/services/rest/agente/connectarWS", ScriptedReply::empty(404));
    }

    // Returns nothing because the ASSERT macros need a void function.
    void log_in() {
        auto info = login();
        ASSERT_TRUE(info) << info.error().display();
        // Drops the events that the login itself raised, so a test can compare the full list of
        // events with what it caused.
        app_->clear();
        // The server's request log stays whole; its length at this moment marks where the test's
        // own requests begin.
        sent_before_ = fake_cc_.server().requests().size();
    }

    // The requests sent since the login.
    std::vector<testsupport::RecordedRequest> sent() {
        // The log is taken once into a local, since both iterators of the returned range have to
        // come from the same vector.
        auto all = fake_cc_.server().requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(sent_before_), all.end()};
    }

    // Index of the first request after the login. It stays 0 in a test that never logs in, and
    // sent() then returns the complete log.
    std::size_t sent_before_ = 0;
};

// The session is checked before anything else happens: no request leaves, no event is raised, and
// the placeholder arguments such as "a" and "u" are never judged.
TEST_F(AgentOperationsTest, WithoutASessionNothingIsSent) {
    EXPECT_EQ(agent::list_pausas(*agent_).error().display(), "nenhuma sessão ativa");
    EXPECT_EQ(agent::list_filas(*agent_).error().display(), "nenhuma sessão ativa");
    // pause and unpause return an optional error, where empty means success, so the error is read
    // directly from the result. The lists and histories return either a value or an error().
    EXPECT_EQ(agent::pause(*agent_, app_, "7", std::nullopt)->display(), "nenhuma sessão ativa");
    EXPECT_EQ(agent::unpause(*agent_, app_, std::nullopt)->display(), "nenhuma sessão ativa");
    // This is the one operation here that words the missing session with "sem" instead of
    // "nenhuma".
    EXPECT_EQ(agent::ramal_info(*agent_).message(), "sem sessão ativa");
    EXPECT_EQ(agent::call_history(*agent_, "a", "b").error().display(), "nenhuma sessão ativa");
    EXPECT_EQ(agent::atendimento_form(*agent_, "u").error().display(), "nenhuma sessão ativa");
    EXPECT_EQ(agent::save_atendimento(*agent_, json::object()).error().display(), "nenhuma sessão ativa");
    EXPECT_TRUE(fake_cc_.server().requests().empty());
    EXPECT_TRUE(app_->events().empty());
}

TEST_F(AgentOperationsTest, PauseAndUnpauseSendTheirBodiesAndAnnounceTheStatus) {
    log_in();
    ASSERT_FALSE(agent::pause(*agent_, app_, "7", std::nullopt));
    // An empty list is not the same as no list: nullopt leaves filas out of the body, while an
    // empty vector is sent as "filas":[].
    ASSERT_FALSE(agent::pause(*agent_, app_, "7", std::vector<std::string>{}));
    ASSERT_FALSE(agent::pause(*agent_, app_, "9", std::vector<std::string>{"1", "2"}));
    ASSERT_FALSE(agent::unpause(*agent_, app_, std::nullopt));
    ASSERT_FALSE(agent::unpause(*agent_, app_, std::vector<std::string>{"1"}));

    const auto requests = sent();
    ASSERT_EQ(requests.size(), 5u);
    // Keys are written in sorted order, so filas comes before identificador. An unpause without
    // queues still sends an empty object rather than an empty body.
    const char* bodies[] = {R"({"identificador":"7"})", R"({"filas":[],"identificador":"7"})",
                            R"({"filas":["1","2"],"identificador":"9"})", "{}", R"({"filas":["1"]})"};
    for (std::size_t i = 0; i < 5; ++i) {
        // Requests 0 to 2 are the pauses, 3 and 4 the unpauses.
        EXPECT_EQ(requests[i].path, i < 3 ? "/services/rest/agente/pausar" : "/services/rest/agente/despausar");
        EXPECT_EQ(requests[i].body, bodies[i]) << i;
        EXPECT_EQ(requests[i].headers.at("content-type"), "application/json");
    }
    // The status is announced after every successful request, even when nothing changed: pausing
    // twice with 7 gives two equal lines, and so does unpausing twice.
    EXPECT_EQ(app_->lines(), (std::vector<std::string>{
                                 R"(agent:status-changed {"status":"paused","pausaId":"7","pausaLabel":null})",
                                 R"(agent:status-changed {"status":"paused","pausaId":"7","pausaLabel":null})",
                                 R"(agent:status-changed {"status":"paused","pausaId":"9","pausaLabel":null})",
                                 testsupport::kAvailable, testsupport::kAvailable}));
}

TEST_F(AgentOperationsTest, AFailedPauseKeepsTheStatusAndEmitsNothing) {
    log_in();
    // The HTTP status is a success but the body is not JSON. That counts as a failed pause, so the
    // agent must not be shown as paused.
    fake_cc_.server().route("POST", "/services/rest/agente/pausar", ScriptedReply::text(200, "ok"));
    auto failed = agent::pause(*agent_, app_, "7", std::nullopt);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->display(), "resposta inválida: POST /services/rest/agente/pausar: invalid JSON at byte 0");
    // Here the failure is the HTTP status itself, and the error ends with the plain text of the
    // body.
    fake_cc_.server().route("POST", "/services/rest/agente/despausar", ScriptedReply::text(500, "down"));
    EXPECT_EQ(agent::unpause(*agent_, app_, std::nullopt)->display(),
              "servidor retornou HTTP 500: POST /services/rest/agente/despausar: down");
    EXPECT_TRUE(app_->events().empty());
    // Both start empty and are filled inside the session's callback. Without a session to read,
    // status would stay empty and the comparison with Available would fail.
    std::optional<agent::AgentStatus> status;
    std::optional<std::string> pausa;
    (void)agent_->update_session([&](agent::AgentSession& s) {
        status = s.status;
        pausa = s.pausa_id;
    });
    EXPECT_EQ(status, agent::AgentStatus::Available);
    EXPECT_EQ(pausa, std::nullopt);
}

TEST_F(AgentOperationsTest, ListsComeInTheProgramsWrittenForm) {
    log_in();
    // The members appear in the program's own order, uuid or nome before descricao, and a missing
    // description is written as null instead of being left out.
    EXPECT_EQ(api::Codec<std::vector<api::Pausa>>::encode(*agent::list_pausas(*agent_)).dump(),
              R"([{"uuid":"7","descricao":"Almoço"},{"uuid":"9","descricao":"Banheiro"}])");
    EXPECT_EQ(api::Codec<std::vector<api::Fila>>::encode(*agent::list_filas(*agent_)).dump(),
              R"([{"nome":"vendas","descricao":"Vendas"},{"nome":"suporte","descricao":null}])");
    // The body is valid JSON but a bare string, which is neither of the two shapes a list may
    // arrive in.
    fake_cc_.server().route("GET", "/services/rest/agente/pausas", ScriptedReply::json(200, R"("x")"));
    EXPECT_EQ(agent::list_pausas(*agent_).error().display(),
              "resposta inválida: /services/rest/agente/pausas: esperado array/objeto, recebeu string");
    // An empty body is read as an empty list and not as an error, unlike the extension's record in
    // the next test.
    fake_cc_.server().route("GET", "/services/rest/agente/filas", ScriptedReply::empty(200));
    EXPECT_TRUE(agent::list_filas(*agent_)->empty());
}

TEST_F(AgentOperationsTest, TheExtensionRecordLeavesItsPasswordBehind) {
    log_in();
    auto info = agent::ramal_info(*agent_);
    ASSERT_TRUE(info) << info.message();
    // The default record of the fixture's server fills login and empresa, and the encoded form has
    // no member for the password.
    EXPECT_EQ(api::Codec<api::RamalInfo>::encode(*info).dump(),
              R"({"numero":"2001","login":"ana","sipDomain":"127.0.0.1","webrtc":false,"empresa":"acme"})");
    EXPECT_EQ(sent().back().target, "/services/rest/ramal/acme/2001");
    // Changing the route changes the next answer because each call asks the server again; nothing
    // is kept from the login.
    fake_cc_.server().route("GET", fake_cc_.ramal_path(), ScriptedReply::empty(200));
    EXPECT_EQ(agent::ramal_info(*agent_).message(), "resposta inválida: corpo vazio");
    // An error body passes through the same masking as at login: erro stays readable, senha does
    // not.
    fake_cc_.server().route("GET", fake_cc_.ramal_path(), ScriptedReply::json(404, R"({"erro":"ramal removido","senha":"s"})"));
    EXPECT_EQ(agent::ramal_info(*agent_).message(),
              R"(servidor retornou HTTP 404: GET /services/rest/ramal/acme/2001: {"erro":"ramal removido","senha":"[REDACTED]"})");
}

TEST_F(AgentOperationsTest, HistoriesCarryTheirMemberSets) {
    log_in();
    // An empty start date is passed on as "" and is neither refused nor dropped.
    ASSERT_TRUE(agent::call_history(*agent_, "", "2024-02-01"));
    // For the optional filters, nullopt leaves the member out and an empty string is sent as it
    // is. This call therefore carries telefone but no protocolo, and the next one carries neither.
    ASSERT_TRUE(agent::atendimento_history(*agent_, "a", "b", std::nullopt, ""));
    ASSERT_TRUE(agent::atendimento_history(*agent_, "a", "b", std::nullopt, std::nullopt));
    ASSERT_TRUE(agent::atendimento_history(*agent_, "a", "b", "p", "t"));
    const auto requests = sent();
    EXPECT_EQ(requests[0].path, "/services/rest/agente/historicoChamadas");
    EXPECT_EQ(requests[0].body, R"({"fim":"2024-02-01","inicio":""})");
    EXPECT_EQ(requests[1].path, "/services/rest/agente/historicoAtendimentos");
    EXPECT_EQ(requests[1].body, R"({"fim":"b","inicio":"a","telefone":""})");
    EXPECT_EQ(requests[2].body, R"({"fim":"b","inicio":"a"})");
    EXPECT_EQ(requests[3].body, R"({"fim":"b","inicio":"a","protocolo":"p","telefone":"t"})");

    // One reply for each of the three calls below, in this order: no content, an object, a
    // refusal.
    fake_cc_.server().route("POST", "/services/rest/agente/historicoChamadas",
                            {ScriptedReply::empty(204), ScriptedReply::json(200, R"({"b":1,"a":[]})"),
                             ScriptedReply::text(401, "no")});
    // A 204 has no body, and the history is then a JSON null, still a success.
    EXPECT_EQ(*agent::call_history(*agent_, "a", "b"), json(nullptr));
    // The object is handed on whole, but its keys are sorted when it is written, so a comes first
    // although the server sent b first.
    EXPECT_EQ(agent::call_history(*agent_, "a", "b")->dump(), R"({"a":[],"b":1})");
    EXPECT_EQ(agent::call_history(*agent_, "a", "b").error().display(),
              "servidor retornou HTTP 401: POST /services/rest/agente/historicoChamadas: no");
}

TEST_F(AgentOperationsTest, FormsAndSavesChooseTheirRequests) {
    log_in();
    // The uuid is percent-encoded into one path segment: "a/b?c" becomes a%2Fb%3Fc. Left as it is,
    // the slash would split the path and the question mark would start a query.
    fake_cc_.server().route("GET", "/services/rest/atendimento/configuracao/a%2Fb%3Fc", ScriptedReply::json(200, R"({"f":1})"));
    EXPECT_EQ(agent::atendimento_form(*agent_, "a/b?c")->dump(), R"({"f":1})");
    // An empty uuid is not stopped on this side. The request goes out with nothing after the last
    // slash, and the server's 404 is the answer.
    EXPECT_EQ(agent::atendimento_form(*agent_, "").error().display(),
              "servidor retornou HTTP 404: GET /services/rest/atendimento/configuracao/: no route");
    // Only the kind of error is compared here, which leaves the path in the message open.
    EXPECT_EQ(agent::atendimento_form(*agent_, "..").error().kind(), agent::AgentError::Kind::Http);

    // A save is an update only when the payload is an object whose uuid is a non-empty string. A
    // single space counts as non-empty, since nothing is trimmed, while the number 7 and null do
    // not. Payloads that are no object at all are inserted as they are.
    const std::pair<json, const char*> saves[] = {
        {json{{"uuid", "u-1"}, {"b", 2}, {"a", 1}}, "PUT"},
        {json{{"uuid", " "}}, "PUT"},
        {json{{"uuid", ""}}, "POST"},
        {json{{"uuid", nullptr}}, "POST"},
        {json{{"uuid", 7}}, "POST"},
        {json{{"x", 1}}, "POST"},
        {json(nullptr), "POST"},
        {json::array({1, 2}), "POST"},
    };
    for (const auto& [payload, method] : saves) ASSERT_TRUE(agent::save_atendimento(*agent_, payload)) << payload.dump();
    const auto requests = sent();
    // Counting back from the end skips the form requests made above: with eleven requests and
    // eight saves, the first save is at index 3.
    const std::size_t first = requests.size() - std::size(saves);
    for (std::size_t i = 0; i < std::size(saves); ++i) {
        const auto& r = requests[first + i];
        EXPECT_EQ(r.method, saves[i].second) << saves[i].first.dump();
        // The expected method is turned into a std::string because comparing two C strings with ==
        // would compare their addresses.
        EXPECT_EQ(r.path, std::string(saves[i].second) == "PUT" ? "/services/rest/atendimento/atualizar"
                                                                : "/services/rest/atendimento/inserir");
        // The payload is sent unchanged, uuid included, with its keys sorted: the first case goes
        // out as {"a":1,"b":2,"uuid":"u-1"}, and the null payload as the text null.
        EXPECT_EQ(r.body, saves[i].first.dump());
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
    }
}

}  // namespace
