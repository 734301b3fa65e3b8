// The call-centre REST client against a loopback server: base URLs, the
// endpoint join, path segments, the headers, the reply check with its cut
// lengths, warnings and redaction, TLS trust, redirects, the body cap and
// the time-out.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent_client.h"
#include "agent/server_records.h"
#include "common/log.h"
#include "support/fake_call_centre.h"
#include "support/test_ca.h"

namespace {

using nlohmann::json;
using testsupport::LoopbackHttpServer;
using testsupport::ScriptedReply;

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string warnings() {
    std::string out;
    for (const auto& entry : logs::snapshot_logs())
        if (entry.level == "WARN" && entry.target == "dorvani_lib::agent::http") out += entry.message + "\n";
    return out;
}

class AgentClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs::init();
        logs::clear_log_buffer();
    }

    agent::AgentClient client(const std::string& server, agent::AgentClientOptions options = {}) {
        auto made = agent::AgentClient::create(server, options);
        EXPECT_TRUE(made) << (made ? "" : made.error().display());
        return std::move(*made);
    }

    agent::AgentClient client_of(const LoopbackHttpServer& server, std::optional<std::string> token = "T") {
        auto c = client(server.base_url());
        if (token) c.set_token(*token);
        return c;
    }

    LoopbackHttpServer server_;
};

TEST_F(AgentClientTest, BuildsTheBaseUrlFromTheServerText) {
    const std::pair<const char*, const char*> built[] = {
        {"  h:8443 ", "https://h:8443/"},
        {"http://pbx.lan/", "http://pbx.lan/"},
        {"https://h/pbx", "https://h/pbx/"},
        {"https://h/pbx/?q=1#f", "https://h/pbx/?q=1#f"},
        {"HTTP://h", "http://h/"},
        {"Https://h:8443", "https://h:8443/"},
        {"\u00A0https://h\u3000", "https://h/"},
    };
    for (const auto& [text, href] : built) {
        auto made = agent::AgentClient::create(text);
        ASSERT_TRUE(made) << text;
        EXPECT_EQ(made->base().href(), href) << text;
    }
    EXPECT_EQ(agent::AgentClient::create(" \t ").error().display(), "URL do servidor inválida: vazia");
    auto no_host = agent::AgentClient::create("https://");
    ASSERT_FALSE(no_host);
    EXPECT_EQ(no_host.error().kind, agent::AgentHttpError::Kind::InvalidUrl);
}

TEST_F(AgentClientTest, JoinsEndpointsUnderTheBasePath) {
    const auto pbx = client("https://h/pbx?q=1");
    EXPECT_EQ(*agent::agent_url(pbx, "/services/rest/login"), "https://h/pbx/services/rest/login");
    EXPECT_EQ(*agent::agent_url(pbx, "//services/rest/login"), "https://h/pbx/services/rest/login");
    EXPECT_EQ(*agent::agent_url(client("h"), "/services/rest/login"), "https://h/services/rest/login");

    EXPECT_EQ(*agent::encode_path_segment("a/b?c"), "a%2Fb%3Fc");
    EXPECT_EQ(*agent::encode_path_segment("20/1 #%é"), "20%2F1%20%23%25%C3%A9");
    EXPECT_EQ(*agent::encode_path_segment("1a2b-3c4d_5.6~"), "1a2b-3c4d_5.6~");
    EXPECT_EQ(*agent::encode_path_segment(""), "");
    for (const char* dots : {".", ".."}) {
        auto refused = agent::encode_path_segment(dots);
        ASSERT_FALSE(refused) << dots;
        EXPECT_EQ(refused.error().kind, agent::AgentHttpError::Kind::InvalidUrl);
    }
}

TEST_F(AgentClientTest, SendsTheAgentHeadersAndLeavesOutAnUnsafeToken) {
    server_.route("GET", "/p", ScriptedReply::json(200, "{}"));
    server_.route("POST", "/p", ScriptedReply::json(200, "{}"));
    const auto pooled = client_of(server_, "T");
    ASSERT_TRUE(agent::agent_http_get(pooled, "/p"));
    ASSERT_TRUE(agent::agent_http_get(client_of(server_, "T\nX-Injected: 1"), "/p"));
    ASSERT_TRUE(agent::agent_http_get(client_of(server_, std::string("T\x7f")), "/p"));
    ASSERT_TRUE(agent::agent_http_post_json(client_of(server_, std::nullopt), "/p", json{{"b", 1}, {"a", "é"}}));

    ASSERT_TRUE(agent::agent_http_get(pooled, "/p"));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer T");
    EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Orlentic/0.9.6 agent");
    EXPECT_EQ(requests[0].headers.count("content-type"), 0u);
    for (int i : {1, 2, 3}) EXPECT_EQ(requests[i].headers.count("authorization"), 0u) << i;
    EXPECT_EQ(requests[1].headers.count("x-injected"), 0u);
    EXPECT_EQ(requests[3].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[3].body, R"({"a":"é","b":1})");
    // One pool of connections per client, and so per session.
    EXPECT_EQ(requests[0].connection, requests[4].connection);
}

TEST_F(AgentClientTest, AFailureStatusIsCutByCharactersInTheErrorAndTheLog) {
    const std::string body = repeat("é", 3000);
    server_.route("GET", "/services/rest/agente/pausas", ScriptedReply::text(503, body, "text/plain; charset=utf-8"));
    auto got = agent::agent_http_get(client_of(server_), "/services/rest/agente/pausas");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().status, 503);
    EXPECT_EQ(got.error().display(),
              "servidor retornou HTTP 503: GET /services/rest/agente/pausas: " + repeat("é", 512));
    EXPECT_EQ(warnings(), "Quorvix GET /services/rest/agente/pausas respondeu 503 — body: " + repeat("é", 2048) + "\n");
}

TEST_F(AgentClientTest, AFailureBodyIsDecodedByItsCharset) {
    server_.route("GET", "/l", ScriptedReply::text(400, "ol\xE1 \x80", "text/plain; charset=ISO-8859-1"));
    server_.route("GET", "/u", ScriptedReply::text(500, "a\xFF", "text/plain"));
    server_.route("GET", "/e", ScriptedReply::empty(500));
    EXPECT_EQ(agent::agent_http_get(client_of(server_), "/l").error().text, "GET /l: olá €");
    EXPECT_EQ(agent::agent_http_get(client_of(server_), "/u").error().text, "GET /u: a\uFFFD");
    EXPECT_EQ(agent::agent_http_get(client_of(server_), "/e").error().display(), "servidor retornou HTTP 500: GET /e: ");
}

TEST_F(AgentClientTest, SuccessfulRepliesDecodeToValuesOrFailWithTheirWarning) {
    server_.route("POST", "/empty", ScriptedReply::empty(204));
    server_.route("POST", "/text", ScriptedReply::text(201, "ok"));
    server_.route("GET", "/binary", ScriptedReply::text(200, "\xFF\xFE"));
    server_.route("GET", "/sorted", ScriptedReply::json(200, R"({"b":1,"a":{"d":1,"c":2},"b":3})"));
    ScriptedReply chunked = ScriptedReply::json(200, "");
    chunked.chunks = {"[1,", "2,", "3]"};
    chunked.chunk_pause = std::chrono::milliseconds(50);
    server_.route("GET", "/chunked", chunked);

    auto c = client_of(server_);
    EXPECT_EQ(*agent::agent_http_post_json(c, "/empty", json::object()), json(nullptr));
    EXPECT_EQ(agent::agent_http_get(c, "/sorted")->dump(), R"({"a":{"c":2,"d":1},"b":3})");
    EXPECT_EQ(agent::agent_http_get(c, "/chunked")->dump(), "[1,2,3]");

    auto text = agent::agent_http_post_json(c, "/text", json::object());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), "resposta inválida: POST /text: invalid JSON at byte 0");
    auto binary = agent::agent_http_get(c, "/binary");
    ASSERT_FALSE(binary);
    EXPECT_EQ(warnings(),
              "Quorvix POST /text respondeu 200 mas decode falhou: invalid JSON at byte 0 — body: ok\n"
              "Quorvix GET /binary respondeu 200 mas decode falhou: invalid JSON at byte 0 — body: <binário>\n");
}

TEST_F(AgentClientTest, RecordRepliesNeverShowTheirBody) {
    const std::string path = "/services/rest/ramal/acme/2001";
    server_.route("GET", path,
                  {ScriptedReply::json(200, R"({"numero":"2001","senha":"TOPSECRET","webrtc":"yes"})"),
                   ScriptedReply::json(401, R"({"senha":"TOPSECRET"})"), ScriptedReply::empty(204)});
    auto c = client_of(server_);
    auto read = [&] {
        auto reply = agent::send_agent_request(c, "GET", path, std::nullopt);
        EXPECT_TRUE(reply);
        return agent::agent_http_decode_record<agent::RamalInfo>(*reply, "GET", path, agent::read_ramal_info);
    };
    auto mistyped = read();
    ASSERT_FALSE(mistyped);
    EXPECT_EQ(mistyped.error().display(), "resposta inválida: GET " + path +
                                              ": struct RamalInfo: field `webrtc`: invalid type: string, expected a boolean");
    auto refused = read();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "servidor retornou HTTP 401: GET " + path + R"(: {"senha":"[REDACTED]"})");
    EXPECT_EQ(read().error().display(), "resposta inválida: corpo vazio");

    const std::string logged = warnings();
    EXPECT_EQ(logged.find("TOPSECRET"), std::string::npos) << logged;
    EXPECT_NE(logged.find("decode falhou: struct RamalInfo: field `webrtc`: invalid type: string, expected a boolean — body: [REDACTED]"),
              std::string::npos) << logged;
}

// The server's reason for refusing a reply that carries credentials is
// shown; only the values that could be credentials are not.
TEST_F(AgentClientTest, FailureBodiesOfRecordRepliesShowTheReasonWithoutCredentials) {
    const std::string path = "/services/rest/login";
    const std::string long_reason = repeat("é", 600);
    const struct {
        ScriptedReply reply;
        std::string shown;
    } cases[] = {
        {ScriptedReply::json(401, R"({"mensagem":"senha expirada","Senha":"p1","detalhe":{"PASSWORD":"p2",)"
                                  R"("lista":[{"jwt":{"a":"p3"}},{"Token":7,"tokenWS":"p4"}],"SECRET":null}})"),
         R"({"Senha":"[REDACTED]","detalhe":{"PASSWORD":"[REDACTED]","SECRET":"[REDACTED]",)"
         R"("lista":[{"jwt":"[REDACTED]"},{"Token":"[REDACTED]","tokenWS":"[REDACTED]"}]},"mensagem":"senha expirada"})"},
        // The WebSocket token under each of the names the records give it.
        {ScriptedReply::json(409, R"({"token_ws":"p5","tokenWs":"p6","TOKEN_WS":"p7","tokenwsx":"kept"})"),
         R"({"TOKEN_WS":"[REDACTED]","tokenWs":"[REDACTED]","token_ws":"[REDACTED]","tokenwsx":"kept"})"},
        {ScriptedReply::text(403, "conta bloqueada"), "conta bloqueada"},
        {ScriptedReply::text(500, "{\"senha\": trunc"), "{\"senha\": trunc"},
        {ScriptedReply::json(503, "\"" + long_reason + "\""), "\"" + long_reason.substr(0, 2 * 511)},
        {ScriptedReply::empty(401), ""},
    };
    auto c = client_of(server_);
    for (const auto& each : cases) {
        logs::clear_log_buffer();
        server_.route("POST", path, each.reply);
        auto reply = agent::send_agent_request(c, "POST", path, "{}");
        ASSERT_TRUE(reply);
        auto login = agent::agent_http_decode_record<agent::LoginResponse>(*reply, "POST", path,
                                                                           agent::read_login_response);
        ASSERT_FALSE(login);
        EXPECT_EQ(login.error().display(),
                  fmt::format("servidor retornou HTTP {}: POST {}: {}", each.reply.status, path, each.shown));
        const std::string logged = warnings();
        EXPECT_EQ(logged.find("p1"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("p2"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("p3"), std::string::npos) << logged;
        for (const char* secret : {"p4", "p5", "p6", "p7"}) EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
        if (each.shown.size() < 512)
            EXPECT_EQ(logged, fmt::format("Quorvix POST {} respondeu {} — body: {}\n", path, each.reply.status,
                                          each.shown));
    }
}

TEST_F(AgentClientTest, FollowsNoRedirect) {
    ScriptedReply moved = ScriptedReply::empty(302);
    moved.headers = {{"Location", server_.base_url() + "/elsewhere"}};
    server_.route("GET", "/moved", moved);
    auto got = agent::agent_http_get(client_of(server_), "/moved");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "servidor retornou HTTP 302: GET /moved: ");
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(AgentClientTest, TransportFailuresBeforeAndDuringTheReply) {
    agent::AgentClientOptions quick;
    quick.timeout = std::chrono::milliseconds(300);
    ScriptedReply slow = ScriptedReply::json(200, "{}");
    slow.delay = std::chrono::milliseconds(2000);
    server_.route("GET", "/slow", slow);
    ScriptedReply cut = ScriptedReply::json(200, R"({"a":"bbbbbbbbbbbbbbbb"})");
    cut.drop = ScriptedReply::Drop::AfterHeaders;
    server_.route("GET", "/cut", cut);
    ScriptedReply gone = ScriptedReply::json(200, "{}");
    gone.drop = ScriptedReply::Drop::BeforeReply;
    server_.route("GET", "/gone", gone);

    auto c = client(server_.base_url(), quick);
    for (const char* path : {"/slow", "/cut", "/gone"}) {
        auto got = agent::agent_http_get(c, path);
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error().kind, agent::AgentHttpError::Kind::Transport) << path;
        EXPECT_TRUE(got.error().display().starts_with("falha de transporte: ")) << got.error().display();
    }
    auto refused = agent::agent_http_get(client("http://127.0.0.1:1"), "/x");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("falha de transporte: ")) << refused.error().display();
}

TEST_F(AgentClientTest, RefusesABodyOverTheCap) {
    server_.route("GET", "/big", ScriptedReply::text(200, std::string(4096, 'x')));
    auto http = agent::HttpClient::create({.user_agent = "t", .max_body_bytes = 1024});
    ASSERT_TRUE(http);
    auto reply = (*http)->send({"GET", server_.base_url() + "/big", {}, std::nullopt});
    ASSERT_TRUE(reply) << reply.message();
    EXPECT_EQ(reply->status, 200);
    ASSERT_TRUE(reply->body_error);
    EXPECT_EQ(*reply->body_error, "reply body larger than 1024 bytes");
}

TEST(AgentClientTls, TrustsTheGivenCaAndChecksTheHostName) {
    testsupport::TestCa ca;
    const auto good_cert = ca.issue("good", "IP:127.0.0.1");
    LoopbackHttpServer good({.cert_file = good_cert.cert_file, .key_file = good_cert.key_file});
    const auto wrong_cert = ca.issue("wrong", "DNS:elsewhere.test");
    LoopbackHttpServer wrong({.cert_file = wrong_cert.cert_file, .key_file = wrong_cert.key_file});
    for (auto* server : {&good, &wrong}) server->route("GET", "/ok", ScriptedReply::json(200, "[]"));

    agent::AgentClientOptions trusting;
    trusting.extra_ca_file = ca.ca_file();
    auto trusted = agent::AgentClient::create(good.base_url(), trusting);
    ASSERT_TRUE(trusted);
    auto got = agent::agent_http_get(*trusted, "/ok");
    EXPECT_TRUE(got) << got.error().display();

    auto untrusted = agent::AgentClient::create(good.base_url());
    auto refused = agent::agent_http_get(*untrusted, "/ok");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("falha de transporte: ")) << refused.error().display();

    auto misnamed = agent::agent_http_get(*agent::AgentClient::create(wrong.base_url(), trusting), "/ok");
    ASSERT_FALSE(misnamed);
    EXPECT_TRUE(misnamed.error().display().starts_with("falha de transporte: ")) << misnamed.error().display();

    // The host named only in the subject's CN, no subjectAltName: refused like a wrong name.
    const auto cn_only_cert = ca.issue_cn_only("cn-only", "127.0.0.1");
    LoopbackHttpServer cn_only({.cert_file = cn_only_cert.cert_file, .key_file = cn_only_cert.key_file});
    cn_only.route("GET", "/ok", ScriptedReply::json(200, "[]"));
    auto unnamed = agent::agent_http_get(*agent::AgentClient::create(cn_only.base_url(), trusting), "/ok");
    ASSERT_FALSE(unnamed);
    EXPECT_TRUE(unnamed.error().display().starts_with("falha de transporte: ")) << unnamed.error().display();
    EXPECT_TRUE(cn_only.requests().empty());
}

}  // namespace
