// The agent's login and logout against the loopback call-centre server and
// the engine on a stack in memory: the requests in order, the swap of the
// user's accounts for `__agent__`, the events, every rollback, and a login
// and a logout that overlap.

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/agent_session_fixture.h"

namespace {

using nlohmann::json;
using testsupport::FakeCallCentre;
using testsupport::ScriptedReply;

using AgentSessionTest = testsupport::AgentSessionFixture;
using testsupport::kAvailable;
using testsupport::kOffline;

TEST_F(AgentSessionTest, LoginSwapsTheAccountsAndLogoutPutsThemBack) {
    register_user_accounts();
    const int a = acc_id("a"), b = acc_id("b");

    auto info = login();
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(api::Codec<api::AgentSessionInfo>::encode(*info).dump(),
              R"({"server":")" + fake_cc_.url() + R"(","login":"ana","ramal":"2001","nome":"Ana","empresa":"acme"})");

    const auto requests = fake_cc_.server().requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /services/rest/login");
    EXPECT_EQ(requests[0].body, R"({"login":"ana","senha":"pw"})");
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET /services/rest/ramal/acme/2001");
    EXPECT_EQ(requests[2].method + " " + requests[2].target, "POST /services/rest/agente/associar");
    EXPECT_EQ(requests[2].body, R"({"ramal":"2001"})");
    EXPECT_EQ(requests[3].method + " " + requests[3].target, "GET /services/rest/agente/connectarWS");
    for (int i : {1, 2, 3}) EXPECT_EQ(requests[i].headers.at("authorization"), "Bearer " + FakeCallCentre::bearer_token());

    // The user's accounts left the engine in creation order; __agent__ came in.
    EXPECT_EQ(fake_->deleted_accounts, (std::vector<int>{a, b}));
    EXPECT_FALSE(in_engine("a") || in_engine("b") || in_engine("inactive") || in_engine("manual"));
    ASSERT_TRUE(in_engine("__agent__"));
    const auto& added = fake_->accounts.at(acc_id("__agent__")).config;
    EXPECT_EQ(added.id, "\"2001\" <sip:2001@127.0.0.1;transport=tls>");
    EXPECT_EQ(added.registrar, "sip:127.0.0.1;transport=tls");
    EXPECT_EQ(fake_->transports.at(added.transport_id).first, sipstack::TransportType::Tls);
    EXPECT_EQ(added.use_srtp, 2);
    ASSERT_EQ(added.credentials.size(), 1u);
    EXPECT_EQ(added.credentials[0].username, "ana");
    EXPECT_EQ(added.credentials[0].data, FakeCallCentre::kSipPassword);
    EXPECT_EQ(added.credentials[0].data_type, sipstack::Credential::DataType::PlainPassword);

    auto started = app_->lines("agent:s");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0], "agent:session-started " + api::Codec<api::AgentSessionInfo>::encode(*info).dump());
    EXPECT_EQ(started[1], kAvailable);
    EXPECT_TRUE(agent_->status());

    auto again = login();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "já existe uma sessão ativa");
    EXPECT_EQ(fake_cc_.server().requests().size(), 4u);

    app_->clear();
    EXPECT_FALSE(agent_->logout(app_));
    const auto after = fake_cc_.server().requests();
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[4].method + " " + after[4].target, "POST /services/rest/agente/desassociar");
    EXPECT_EQ(after[4].headers.at("content-type"), "application/json");
    EXPECT_EQ(after[4].body, "");
    EXPECT_FALSE(in_engine("__agent__"));
    EXPECT_TRUE(in_engine("a") && in_engine("b"));
    EXPECT_EQ(app_->lines("agent:s"),
              (std::vector<std::string>{R"(agent:session-ended {"reason":"user-logout"})", kOffline}));
    EXPECT_FALSE(agent_->status());

    auto second = agent_->logout(app_);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->display(), "nenhuma sessão ativa");
}

TEST_F(AgentSessionTest, AWebrtcExtensionRegistersWithItsHa1Digest) {
    fake_cc_.server().route("GET", fake_cc_.ramal_path(),
                            ScriptedReply::json(200, R"({"numero":"2001","senha":"0123abcd","dominio":"pbx.test","webrtc":true})"));
    ASSERT_TRUE(login());
    const auto& cred = fake_->accounts.at(acc_id("__agent__")).config.credentials.at(0);
    EXPECT_EQ(cred.data_type, sipstack::Credential::DataType::Digest);
    EXPECT_EQ(cred.realm, "pbx.test");
    EXPECT_EQ(cred.username, "2001");
    EXPECT_EQ(cred.data, "0123abcd");
}

TEST_F(AgentSessionTest, AFailedAttachPutsTheAccountsBack) {
    register_user_accounts();
    fake_cc_.server().route("POST", "/services/rest/agente/associar", ScriptedReply::text(500, "boom"));
    auto failed = login();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "servidor retornou HTTP 500: POST /services/rest/agente/associar: boom");
    EXPECT_FALSE(in_engine("__agent__"));
    EXPECT_TRUE(in_engine("a") && in_engine("b"));
    EXPECT_TRUE(app_->lines("agent:s").empty());
    EXPECT_FALSE(agent_->status());
}

TEST_F(AgentSessionTest, RefusalsBeforeTheEngineChangeLeaveItAlone) {
    register_user_accounts();
    struct Case {
        const char* login_reply;
        const char* ramal_reply;
        const char* error;
    };
    const std::string token = FakeCallCentre::bearer_token();
    const Case cases[] = {
        {nullptr, R"({"numero":"2001","webrtc":true})", "ramal não habilitado para WebRTC e sem credencial digest"},
        {nullptr, R"({"numero":"2001","senha":""})", "ramal não habilitado para WebRTC e sem credencial digest"},
        {R"({"token":"T","empresa":""})", nullptr,
         "resposta inválida: claim 'empresa' não encontrado no JWT — não é possível resolver o ramal"},
        {R"({"token":5})", nullptr,
         "resposta inválida: POST /services/rest/login: struct LoginResponse: field `token`: invalid type: number, expected a string"},
    };
    for (const auto& c : cases) {
        if (c.login_reply) fake_cc_.server().route("POST", "/services/rest/login", ScriptedReply::json(200, c.login_reply));
        if (c.ramal_reply) fake_cc_.server().route("GET", fake_cc_.ramal_path(), ScriptedReply::json(200, c.ramal_reply));
        auto failed = login();
        ASSERT_FALSE(failed) << c.error;
        EXPECT_EQ(failed.error().display(), c.error);
    }
    EXPECT_TRUE(fake_->deleted_accounts.empty());
    EXPECT_FALSE(in_engine("__agent__"));
    for (const auto& r : fake_cc_.server().requests()) EXPECT_NE(r.path, "/services/rest/agente/associar");
}

TEST_F(AgentSessionTest, TheCompanyComesFromTheTokenAndSegmentsAreEncoded) {
    const std::string token = FakeCallCentre::token_with_payload(R"({"empresa":42})");
    fake_cc_.server().route("POST", "/services/rest/login", ScriptedReply::json(200, json{{"token", token}, {"empresa", nullptr}}.dump()));
    fake_cc_.server().route("GET", "/services/rest/ramal/42/20%2F1",
                            ScriptedReply::json(200, R"({"numero":"201","senha":"x","sipDomain":"127.0.0.1"})"));
    auto info = login("20/1");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->empresa, "42");
    EXPECT_EQ(info->nome, std::nullopt);
    EXPECT_EQ(fake_cc_.server().requests().at(1).target, "/services/rest/ramal/42/20%2F1");
}

TEST_F(AgentSessionTest, TheEngineRefusingTheAgentAccountPutsTheAccountsBack) {
    register_user_accounts();
    fake_->fail_add_account = sipstack::kENotSup;
    auto refused = login();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("PJSIP: pjsua returned error ")) << refused.error().display();
    EXPECT_FALSE(agent_->status());
}

TEST_F(AgentSessionTest, NoTlsTransportMeansNoAgentAccountRatherThanUdp) {
    no_tls_ = true;
    engine_ = std::make_unique<sip::Engine>(app_, db(), sip::EngineOptions{.make_stack = [this] {
                                                   auto fake = std::make_unique<sipstack::FakeStack>();
                                                   fake->fail_transport_tls = sipstack::kENotSup;
                                                   fake_ = fake.get();
                                                   return fake;
                                               }, .events = api::app_event_sink(app_)});
    agent_ = std::make_unique<agent::AgentService>(agent::AgentEnvironment{engine_.get(), &db(), {}});
    register_user_accounts();
    auto refused = login();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "PJSIP: invalid argument: TLS not available");
    EXPECT_FALSE(in_engine("__agent__"));
    EXPECT_TRUE(in_engine("a") && in_engine("b"));
    for (const auto& [id, account] : fake_->accounts) EXPECT_EQ(account.config.id.find("2001"), std::string::npos);
}

TEST_F(AgentSessionTest, WithoutAWebSocketTokenTheLoginStillSucceeds) {
    fake_cc_.server().route("GET", "/services/rest/agente/connectarWS", ScriptedReply::text(404, "nope"));
    ASSERT_TRUE(login());
    EXPECT_NE(warnings("dorvani_lib::agent::session")
                  .find("agent: servidor não retornou tokenWS — eventos em tempo real desabilitados"),
              std::string::npos);
    EXPECT_NE(warnings("dorvani_lib::agent::http").find("respondeu 404"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(fake_cc_.server().ws_connections().empty());
    EXPECT_TRUE(app_->lines("agent:ws-state").empty());
}

TEST_F(AgentSessionTest, ALogoutThatFailsOnTheServerStillRestoresTheEngine) {
    register_user_accounts();
    ASSERT_TRUE(login());
    fake_cc_.server().route("POST", "/services/rest/agente/desassociar", ScriptedReply::text(200, "ok"));
    EXPECT_FALSE(agent_->logout(app_));
    EXPECT_NE(warnings("dorvani_lib::agent::session").find("agent: desassociar falhou: resposta inválida: POST /services/rest/agente/desassociar: "),
              std::string::npos);
    EXPECT_TRUE(in_engine("a") && in_engine("b"));
    EXPECT_FALSE(in_engine("__agent__"));
}

TEST_F(AgentSessionTest, ALoginDuringALogoutWaitsForIt) {
    register_user_accounts();
    ASSERT_TRUE(login());
    ScriptedReply slow = ScriptedReply::empty(204);
    slow.delay = std::chrono::milliseconds(600);
    fake_cc_.server().route("POST", "/services/rest/agente/desassociar", slow);

    auto logout = std::async(std::launch::async, [&] { return agent_->logout(app_); });
    fake_cc_.server().wait_requests(5);  // the logout is at its request
    auto relogin = std::async(std::launch::async, [&] { return login(); });
    EXPECT_FALSE(logout.get());
    auto second = relogin.get();
    ASSERT_TRUE(second) << second.error().display();
    // The second session owns the engine: its __agent__ and none of the user's accounts.
    EXPECT_TRUE(in_engine("__agent__"));
    EXPECT_FALSE(in_engine("a") || in_engine("b"));
    EXPECT_TRUE(agent_->status());
}

}  // namespace
