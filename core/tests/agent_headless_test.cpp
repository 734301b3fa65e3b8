// An agent's whole day through the headless host, against the loopback
// call-centre server and a real registrar: log in (the user's account gives
// way to `__agent__`, which registers over TLS), pause, unpause, read the
// queues and the extension, save a service record, log out (the user's
// account registers again). Also the command surface's argument errors.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_call_centre.h"
#include "support/headless_process.h"
#include "support/kamailio.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace {

using nlohmann::json;
using testsupport::FakeCallCentre;
using testsupport::HeadlessProcess;
using testsupport::ScriptedReply;
using testsupport::WsAction;
using testsupport::WsScript;

// The whole reply is handed back, not just its "ok" part, so the caller can compare a refusal in
// "err" as easily as it can check for a success.
json log_in(HeadlessProcess& host, const FakeCallCentre& centre) {
    return host.request("agent_login", {{"server", centre.url()}, {"login", "ana"}, {"password", "pw"}, {"ramal", "2001"}});
}

// Waits up to 15 seconds for an event of this account that has left "registering" and returns the
// state it settled in. An empty result means that none came in time. Callers compare the result
// with "registered", so a timeout and a failed registration both fail the same expectation.
std::optional<std::string> registration(HeadlessProcess& host, const std::string& id) {
    auto line = host.wait_line(
        [&](const json& l) {
            // Lines without an event name yield "" here, and the && then stops before the payload
            // is touched. That order matters because the line is const, and indexing a const json
            // object requires the key to exist.
            return l.value("event", "") == "sip:registration_state" && l["payload"]["accountId"] == id &&
                   l["payload"]["state"] != "registering";
        },
        std::chrono::seconds(15));
    if (!line) return std::nullopt;
    return (*line)["payload"]["state"].get<std::string>();
}

TEST(AgentHeadless, AWholeAgentDay) {
    testsupport::Kamailio registrar;
    // The extension's record has no port field of its own in this test, so the TLS port travels
    // inside sipDomain. The user's account further down reaches the same registrar with a bare
    // address and a separate UDP port.
    const std::string domain = "127.0.0.1:" + std::to_string(registrar.tls_port());
    FakeCallCentre centre(domain);
    // Extension 2001 resolves to the SIP user alice, so the agent's account and the user's own
    // account log in to the registrar with the same credentials. The record gives no login and no
    // empresa, which is why agent_ramal_info later shows both as null.
    centre.server().route("GET", centre.ramal_path(),
                          ScriptedReply::json(200, json{{"numero", "alice"}, {"senha", "alicepw"}, {"sipDomain", domain}}.dump()));
    testsupport::TempDir home;
    HeadlessProcess host({home.path(), {"--sip-bind", "127.0.0.1", "--ca-file", registrar.ca_file().string()}, {}});

    const json account{{"id", "a"},         {"displayName", "Alice"},  {"sipUser", "alice"},
                       {"sipDomain", "127.0.0.1"}, {"sipPassword", "alicepw"}, {"transport", "UDP"},
                       {"port", registrar.udp_port()}, {"registerOnStart", true}};
    ASSERT_EQ(host.request("save_account", {{"account", account}})["ok"], nullptr);
    ASSERT_EQ(host.request("sip_register", {{"account", account}})["ok"], nullptr);
    // The user's account has to be registered before the login, or there would be nothing to give
    // way to the agent's account and nothing to bring back at logout.
    ASSERT_EQ(registration(host, "a"), "registered");

    // The refusal's wording depends on the command: agent_ramal_info says "sem sessão ativa",
    // while agent_pause says "nenhuma sessão ativa". Both texts are compared exactly, so unifying
    // them would break this test.
    EXPECT_EQ(host.request("agent_ramal_info")["err"], "sem sessão ativa");
    EXPECT_EQ(host.request("agent_pause", {{"identificador", "7"}})["err"], "nenhuma sessão ativa");
    EXPECT_EQ(host.request("agent_get_status")["ok"], nullptr);

    const auto login = host.request("agent_login", {{"server", centre.url()}, {"login", "ana"}, {"password", "pw"}, {"ramal", "2001"}});
    // The reply is const, so "ok" must be known to exist before it is indexed. The dump puts the
    // server's reason in the failure message.
    ASSERT_TRUE(login.contains("ok")) << login.dump();
    EXPECT_EQ(login["ok"]["empresa"], "acme");
    // Events are compared as text rather than as parsed JSON, which also fixes the order of the
    // members and the nulls that are written out.
    EXPECT_EQ(host.wait_event_text("agent:session-started"),
              R"({"server":")" + centre.url() + R"(","login":"ana","ramal":"2001","nome":"Ana","empresa":"acme"})");
    EXPECT_EQ(host.wait_event_text("agent:status-changed"), R"({"status":"available","pausaId":null,"pausaLabel":null})");
    EXPECT_EQ(registration(host, "__agent__"), "registered");
    EXPECT_EQ(host.request("agent_get_status")["ok"]["login"], "ana");
    // The socket may report other states first, so the wait is for "connected" alone. Waiting here
    // also settles the place of connectarWS before pausar in the request list compared at the end.
    auto connected = host.wait_line(
        [](const json& l) { return l.value("event", "") == "agent:ws-state" && l["payload"]["state"] == "connected"; },
        std::chrono::seconds(10));
    EXPECT_TRUE(connected);

    EXPECT_EQ(host.request("agent_pause", {{"identificador", "7"}})["ok"], nullptr);
    // The label stays null even though the pause list read below calls pause 7 "Almoço": the event
    // carries the identifier it was given and no looked-up name.
    EXPECT_EQ(host.wait_event_text("agent:status-changed"), R"({"status":"paused","pausaId":"7","pausaLabel":null})");
    EXPECT_EQ(host.request("agent_unpause")["ok"], nullptr);
    EXPECT_EQ(host.wait_event_text("agent:status-changed"), R"({"status":"available","pausaId":null,"pausaLabel":null})");
    // The raw line is searched because a parsed json object sorts its keys: descricao would come
    // before nome, and the order written by the host could no longer be seen.
    EXPECT_NE(host.request_raw("agent_list_filas").find(R"("ok":[{"nome":"vendas","descricao":"Vendas"},{"nome":"suporte","descricao":null}])"),
              std::string::npos);
    EXPECT_NE(host.request_raw("agent_list_pausas").find(R"("ok":[{"uuid":"7","descricao":"Almoço"},{"uuid":"9","descricao":"Banheiro"}])"),
              std::string::npos);
    // The record is written with numero and sipDomain but without the senha that the server sent
    // along with them.
    EXPECT_NE(host.request_raw("agent_ramal_info").find(R"("ok":{"numero":"alice","login":null,"sipDomain":")" + domain +
                                                        R"(","webrtc":false,"empresa":null})"),
              std::string::npos);
    // The payload has no uuid, so the save is an insert, seen in the request list as a POST to
    // inserir.
    EXPECT_EQ(host.request("agent_atendimento_save", {{"payload", {{"cliente", "Zé"}}}})["ok"], json({{"uuid", "novo-1"}}));

    EXPECT_EQ(host.request("agent_logout")["ok"], nullptr);
    EXPECT_EQ(host.wait_event_text("agent:session-ended"), R"({"reason":"user-logout"})");
    EXPECT_EQ(host.wait_event_text("agent:status-changed"), R"({"status":"offline","pausaId":null,"pausaLabel":null})");
    // Logging out brings the user's account back without another sip_register from the test.
    EXPECT_EQ(registration(host, "a"), "registered");
    EXPECT_EQ(host.request("agent_logout")["err"], "nenhuma sessão ativa");

    std::vector<std::string> paths;
    for (const auto& r : centre.server().requests()) paths.push_back(r.method + " " + r.path);
    // The list is exact, so it also shows what sends nothing: the commands refused before the
    // login, agent_get_status and the second logout. The extension's record is there twice, once
    // for the login and once for agent_ramal_info, which asks the server again instead of reusing
    // the first answer.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "POST /services/rest/login", "GET /services/rest/ramal/acme/2001",
                         "POST /services/rest/agente/associar", "GET /services/rest/agente/connectarWS",
                         "POST /services/rest/agente/pausar", "POST /services/rest/agente/despausar",
                         "GET /services/rest/agente/filas",
                         "GET /services/rest/agente/pausas", "GET /services/rest/ramal/acme/2001",
                         "POST /services/rest/atendimento/inserir", "POST /services/rest/agente/desassociar"}));
    // Neither the socket's token nor the SIP password may reach the log, and both were in use
    // during this session.
    EXPECT_EQ(host.stderr_text().find(FakeCallCentre::kWsToken), std::string::npos);
    EXPECT_EQ(host.stderr_text().find("alicepw"), std::string::npos);
    EXPECT_EQ(host.finish(), 0);
}

// No session exists at any point here. If the session were looked at first, these requests would
// get "nenhuma sessão ativa" instead of the argument error, so the texts prove the order of the
// checks.
TEST(AgentHeadless, ArgumentsAreCheckedBeforeTheSession) {
    testsupport::TempDir home;
    HeadlessProcess host({home.path(), {}, {}});
    // Each pair holds the expected error and the request that causes it. A missing key and a null
    // value are told apart for required arguments, and a wrong element inside filas is reported
    // under the key filas, without its index.
    const std::pair<const char*, json> cases[] = {
        {"invalid args `fim` for command `agent_call_history`: command agent_call_history missing required key fim",
         json{{"cmd", "agent_call_history"}, {"args", {{"inicio", "a"}}}}},
        {"invalid args `inicio` for command `agent_call_history`: invalid type: integer `1`, expected a string",
         json{{"cmd", "agent_call_history"}, {"args", {{"inicio", 1}, {"fim", "b"}}}}},
        {"invalid args `uuid` for command `agent_atendimento_form`: invalid type: null, expected a string",
         json{{"cmd", "agent_atendimento_form"}, {"args", {{"uuid", nullptr}}}}},
        {"invalid args `payload` for command `agent_atendimento_save`: command agent_atendimento_save missing required key payload",
         json{{"cmd", "agent_atendimento_save"}, {"args", json::object()}}},
        {"invalid args `filas` for command `agent_pause`: invalid type: integer `1`, expected a string",
         json{{"cmd", "agent_pause"}, {"args", {{"identificador", "7"}, {"filas", {1}}}}}},
    };
    for (const auto& [error, request] : cases)
        EXPECT_EQ(host.request(request["cmd"], request["args"])["err"], error) << request.dump();
    // With well-formed arguments the same command gets past the argument check and stops at the
    // missing session.
    EXPECT_EQ(host.request("agent_call_history", {{"inicio", "a"}, {"fim", "b"}})["err"], "nenhuma sessão ativa");
    // A null filas is accepted because the argument is optional, unlike the null uuid above, which
    // is refused.
    EXPECT_EQ(host.request("agent_unpause", {{"filas", nullptr}})["err"], "nenhuma sessão ativa");
    EXPECT_EQ(host.request("agent_get_remembered")["ok"], nullptr);
    EXPECT_EQ(host.request("agent_clear_remembered")["ok"], nullptr);
    EXPECT_EQ(host.finish(), 0);
}

// An HTTPS call-centre server whose certificate only the host's --ca-file
// vouches for: the REST requests and the WebSocket both trust it. A refused
// login shows the server's reason, without the credentials in it.
TEST(AgentHeadless, TheCaFileReachesTheCallCentreServerAndARefusalShowsItsReason) {
    testsupport::TestCa ca;
    const auto cert = ca.issue("centre", "IP:127.0.0.1");
    FakeCallCentre centre("127.0.0.1", {.cert_file = cert.cert_file, .key_file = cert.key_file});
    // The two replies are used up in order: the first login gets the 401, the second gets the
    // token.
    centre.server().route(
        "POST", "/services/rest/login",
        {ScriptedReply::json(401, R"({"mensagem":"senha expirada","senha":"pw","dados":{"Token":"old"}})"),
         ScriptedReply::json(200, json{{"token", FakeCallCentre::bearer_token()}, {"nome", "Ana"}, {"empresa", "acme"}}.dump())});
    testsupport::TempDir home;
    HeadlessProcess host({home.path(), {"--sip-bind", "127.0.0.1", "--ca-file", ca.ca_file().string()}, {}});

    // The body is parsed and written again, so its keys come out sorted, with dados first. Masking
    // goes by key: senha at the top and the capitalised Token nested in dados lose their values,
    // while mensagem keeps the reason the user needs.
    EXPECT_EQ(log_in(host, centre)["err"],
              R"(servidor retornou HTTP 401: POST /services/rest/login: {"dados":{"Token":"[REDACTED]"},)"
              R"("mensagem":"senha expirada","senha":"[REDACTED]"})");
    const auto login = log_in(host, centre);
    ASSERT_TRUE(login.contains("ok")) << login.dump();
    EXPECT_TRUE(host.wait_line(
        [](const json& l) { return l.value("event", "") == "agent:ws-state" && l["payload"]["state"] == "connected"; },
        std::chrono::seconds(15)));
    // A single connection shows that the socket was accepted at the first attempt, with no failed
    // handshake followed by a retry.
    EXPECT_EQ(centre.server().ws_connections().size(), 1u);
    // The value is searched for with its quotes, so that an ordinary word containing "old" in the
    // log does not count as a match.
    EXPECT_EQ(host.stderr_text().find("\"old\""), std::string::npos);
    EXPECT_EQ(host.request("agent_logout")["ok"], nullptr);
    EXPECT_EQ(host.finish(), 0);
}

// A server that floods its events (46 MB, more than the sockets hold): the
// host hands them on as the page (here, this test's reading) takes them,
// every one and in order, and a command's answer waits behind a bounded few
// of them.
TEST(AgentHeadless, AFloodOfServerEventsKeepsCommandsAnsweringAndLosesNone) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's slowdown leaves the flood and the round trips out of their bounds";
#endif
    // At 200 bytes of filler per event, the filler alone comes to 40 MB; the JSON around it makes
    // up the rest.
    constexpr std::size_t kCount = 200000;
    FakeCallCentre centre;
    centre.server().websocket("/agente/", {WsScript{0, {WsAction::flood(kCount, std::string(200, 'p'))}}});
    testsupport::TempDir home;
    HeadlessProcess host({home.path(), {"--sip-bind", "127.0.0.1"}, {}});
    const auto login = log_in(host, centre);
    ASSERT_TRUE(login.contains("ok")) << login.dump();

    // The sequence number expected next. It lives outside the lambda so that the count carries on
    // from one round to the following one.
    std::size_t next = 0;
    // Takes events up to and including last. Failures are recorded with ADD_FAILURE because the
    // ASSERT macros cannot be used in a function that returns a value; the false result lets the
    // caller's ASSERT_TRUE end the test at the first gap.
    auto take_events_through = [&](std::size_t last) {
        for (; next <= last; ++next) {
            auto line = host.wait_line([](const json& l) { return l.value("event", "") == "agent:ws-event"; },
                                       std::chrono::seconds(30));
            // Comparing with the exact number catches a lost, repeated or reordered event at the
            // place where it happens.
            if (!line || (*line)["payload"]["seq"] != next) {
                ADD_FAILURE() << "event " << next << ": " << (line ? line->dump() : "none");
                return false;
            }
        }
        return true;
    };
    // The argument is evaluated before the loop moves next, so each round takes 20001 events:
    // round 0 reads 0 to 20000 and leaves next at 20001. After five rounds next is 100005, and
    // about half the flood is still to come.
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(take_events_through(next + 20000));
        // Roughly 180,000 events, or 41 MB, are unread at this point. The wait is expected to run
        // out, which costs its full two seconds, so it is done in one round only.
        if (round == 0) {
            // The page takes nothing for a while: the host reads no further
            // than it can hand on, so the server is held up and cannot finish.
            EXPECT_FALSE(centre.server().wait_ws([&](const auto& c) { return c.at(0).flooded == kCount; },
                                                 std::chrono::seconds(2)));
        }
        // The difference in lines read shows how many events stood before the answer. A host that
        // queued the flood without limit would put far more than 5000 there, as well over 90,000
        // events are still unread in every round.
        const std::size_t before = host.lines_read();
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(host.request("agent_get_status")["ok"]["login"], "ana");
        const auto round_trip = std::chrono::steady_clock::now() - sent;
        // What was ahead of the answer: the events in flight and what the pipe holds.
        EXPECT_LT(host.lines_read() - before, 5000u) << "round " << round;
        EXPECT_LT(round_trip, std::chrono::seconds(1)) << "round " << round;
    }
    // Reads the remaining events, 100005 to 199999, so that the claim of losing none covers the
    // whole flood and not just the rounds.
    ASSERT_TRUE(take_events_through(kCount - 1));
    // Being held up must not make either side drop the socket: the whole flood came over one
    // connection.
    EXPECT_EQ(centre.server().ws_connections().size(), 1u);
    EXPECT_EQ(host.request("agent_logout")["ok"], nullptr);
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
