// The call-centre server's reply records and the strict reply reader:
// strict types, aliases, fields given twice, defaults, the written forms,
// the list decoding, the reader's limits, and reading the company claim
// out of a bearer token.

#include <string>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/jwt_claim.h"
#include "agent/server_records.h"
#include "api/agent_records.h"
#include "common/strict_json.h"

namespace {

using nlohmann::json;

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

bool reads(std::string_view text, orl::RepeatedKeys repeated = orl::RepeatedKeys::KeepLast) {
    auto read = orl::read_json_reply(text, repeated);
    return std::holds_alternative<json>(read);
}

std::string failure_of(std::string_view text, orl::RepeatedKeys repeated = orl::RepeatedKeys::KeepLast) {
    auto read = orl::read_json_reply(text, repeated);
    auto* failure = std::get_if<orl::JsonReadFailure>(&read);
    return failure ? failure->message : "";
}

TEST(AgentReplyReader, AcceptsOnlyJsonWhiteSpaceAroundTheTextAndLimitsNesting) {
    EXPECT_TRUE(reads(" \t\r\n{\"a\":1}\r\n\t "));
    EXPECT_FALSE(reads("\f{}"));
    EXPECT_FALSE(reads("\xC2\xA0{}"));
    EXPECT_EQ(failure_of("\xEF\xBB\xBF{}"), "byte-order mark before the JSON text at byte 0");
    EXPECT_TRUE(reads(nested(127)));
    EXPECT_EQ(failure_of(nested(128)), "nesting deeper than 127 levels");
    EXPECT_FALSE(reads("{} x"));
}

TEST(AgentReplyReader, RepeatedKeysKeepTheLastOrAreRefused) {
    auto read = orl::read_json_reply(R"({"b":1,"a":2,"b":3})", orl::RepeatedKeys::KeepLast);
    ASSERT_TRUE(std::holds_alternative<json>(read));
    EXPECT_EQ(std::get<json>(read).dump(), R"({"a":2,"b":3})");

    auto refused = orl::read_json_reply(R"({"x":{"k":1,"k":2}})", orl::RepeatedKeys::Refuse);
    auto* failure = std::get_if<orl::JsonReadFailure>(&refused);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, orl::JsonReadFailure::Kind::DuplicateKey);
    EXPECT_EQ(failure->key, "k");
    EXPECT_EQ(failure->message, "a key is given twice in one object");
}

TEST(AgentReplyReader, SyntaxFaultsNameTheOffsetAndNeverQuoteTheText) {
    const std::string fault = failure_of(R"({"senha":"hunter2", oops})");
    EXPECT_EQ(fault, "invalid JSON at byte 20");
    EXPECT_EQ(failure_of(R"({"token":"hunter2)"), "JSON text ends early at byte 17");
}

// The parser takes a NUL byte outside a string for the end of the text:
// whatever follows it is still part of the text, and no JSON.
TEST(StrictJsonReader, ANulByteOutsideAStringIsNoEndOfTheText) {
    using namespace std::string_literals;
    for (const std::string& text : {"-0\0garbage"s, "{\"version\":\"1.0\"}\0{\"managed\":true}"s, "[]\0"s}) {
        SCOPED_TRACE(text);
        auto strict = orl::read_json_strict(text);
        auto* failure = std::get_if<orl::JsonReadFailure>(&strict);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->kind, orl::JsonReadFailure::Kind::Syntax);
        EXPECT_EQ(failure->message, fmt::format("invalid JSON at byte {}", text.find('\0')));
        EXPECT_EQ(failure_of(text), fmt::format("invalid JSON at byte {}", text.find('\0')));
        EXPECT_EQ(orl::top_level_member(text, "version"), std::nullopt);
    }
    EXPECT_TRUE(std::holds_alternative<json>(orl::read_json_strict("\"a\\u0000b\"")));
}

struct RecordCase {
    const char* text;
    const char* failure;  // empty: decodes
};

TEST(AgentServerRecords, LoginResponseCases) {
    const RecordCase cases[] = {
        {R"({"token":"T"})", ""},
        {R"({"token":"T","tokenWS":"W","nome":null,"empresa":"acme","extra":[1]})", ""},
        {R"({"token":5})", "struct LoginResponse: field `token`: invalid type: number, expected a string"},
        {R"({"token":null})", "struct LoginResponse: field `token`: invalid type: null, expected a string"},
        {R"({"nome":"Ana"})", "struct LoginResponse: missing field `token`"},
        {R"({"token":"T","tokenWs":"W","tokenWS":"W"})", "struct LoginResponse: field `tokenWs` given twice"},
        {R"({"token":"T","token":"U"})", "struct LoginResponse: field `token` given twice"},
        {R"(["T"])", "invalid type: array, expected struct LoginResponse"},
        {R"("T")", "invalid type: string, expected struct LoginResponse"},
    };
    for (const auto& c : cases) {
        auto read = agent::read_login_response(c.text);
        if (*c.failure == '\0') EXPECT_TRUE(read) << c.text << ": " << read.error();
        else if (read) ADD_FAILURE() << c.text << " decoded";
        else EXPECT_EQ(read.error(), c.failure) << c.text;
    }
    auto only_token = agent::read_login_response(R"({"token":"T"})");
    ASSERT_TRUE(only_token);
    EXPECT_FALSE(only_token->token_ws || only_token->nome || only_token->empresa);
}

TEST(AgentServerRecords, RamalInfoCasesAndItsWrittenForm) {
    const RecordCase cases[] = {
        {R"({"numero":2001})", "struct RamalInfo: field `numero`: invalid type: number, expected a string"},
        {R"({"numero":"2001","webrtc":"true"})", "struct RamalInfo: field `webrtc`: invalid type: string, expected a boolean"},
        {R"({"numero":"2001","senha":null})", "struct RamalInfo: field `senha`: invalid type: null, expected a string"},
        {R"({"numero":"2001","sipDomain":null})", "struct RamalInfo: field `sipDomain`: invalid type: null, expected a string"},
        {R"({"numero":"2001","webrtc":null})", "struct RamalInfo: field `webrtc`: invalid type: null, expected a boolean"},
        {R"({"numero":"2001","dominio":"a","sipDomain":"b"})", "struct RamalInfo: field `sipDomain` given twice"},
        {R"({"login":"ana"})", "struct RamalInfo: missing field `numero`"},
    };
    for (const auto& c : cases) {
        auto read = agent::read_ramal_info(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.failure) << c.text;
    }

    auto minimal = agent::read_ramal_info(R"({"numero":"2001"})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->senha, "");
    EXPECT_EQ(api::Codec<api::RamalInfo>::encode(minimal->public_view()).dump(),
              R"({"numero":"2001","login":null,"sipDomain":"","webrtc":false,"empresa":null})");

    auto full = agent::read_ramal_info(R"({"empresa":"acme","senha":"pw","dominio":"pbx.test","webrtc":true,"login":"ana","numero":"2001","x":1})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->senha, "pw");
    EXPECT_EQ(api::Codec<api::RamalInfo>::encode(full->public_view()).dump(),
              R"({"numero":"2001","login":"ana","sipDomain":"pbx.test","webrtc":true,"empresa":"acme"})");
}

TEST(AgentServerRecords, RespTakesItsAliasesButNotTokenWs) {
    EXPECT_EQ(agent::read_resp(R"({"token":"A"})")->token_ws, "A");
    EXPECT_EQ(agent::read_resp(R"({"tokenWS":"B"})")->token_ws, "B");
    EXPECT_EQ(agent::read_resp(R"({"tokenWs":"C"})").error(), "struct Resp: missing field `token_ws`");
    EXPECT_EQ(agent::read_resp(R"({"token_ws":"A","token":"A"})").error(), "struct Resp: field `token_ws` given twice");
}

TEST(AgentServerRecords, ListsFromArraysObjectsAndNull) {
    const std::string path = "/services/rest/agente/pausas";
    auto encode = [](const auto& list) { return api::Codec<std::decay_t<decltype(list)>>::encode(list).dump(); };

    EXPECT_EQ(encode(*agent::parse_pausas(json(nullptr), path)), "[]");
    EXPECT_EQ(encode(*agent::parse_pausas(json::array(), path)), "[]");
    EXPECT_EQ(encode(*agent::parse_pausas(json::parse(R"({"b":{"uuid":"2","descricao":"B"},"a":{"uuid":"1","descricao":"A"}})"), path)),
              R"([{"uuid":"1","descricao":"A"},{"uuid":"2","descricao":"B"}])");

    const std::pair<json, const char*> refused[] = {{json(5), "number"}, {json("x"), "string"}, {json(true), "bool"}};
    for (const auto& [value, kind] : refused) {
        auto list = agent::parse_pausas(value, path);
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().display(), std::string("resposta inválida: ") + path + ": esperado array/objeto, recebeu " + kind);
    }
    auto missing = agent::parse_pausas(json::parse(R"([{"uuid":"1","descricao":"A"},{"uuid":"2"}])"), path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, path + ": struct Pausa: missing field `descricao`");

    const std::string filas = "/services/rest/agente/filas";
    EXPECT_EQ(encode(*agent::parse_filas(json::parse(R"([{"nome":"a"},{"nome":"b","descricao":null},{"nome":"c","descricao":"C","id":7}])"), filas)),
              R"([{"nome":"a","descricao":null},{"nome":"b","descricao":null},{"nome":"c","descricao":"C"}])");
    EXPECT_FALSE(agent::parse_filas(json::parse(R"([{"nome":1}])"), filas));
}

TEST(AgentJwtClaim, ReadsTheCompanyFromThePayloadOnly) {
    // {"empresa":"42"} and {"empresa":42} in URL-safe base64 without padding.
    EXPECT_EQ(agent::jwt_claim("h.eyJlbXByZXNhIjoiNDIifQ.sig", "empresa"), "42");
    EXPECT_EQ(agent::jwt_claim("h.eyJlbXByZXNhIjo0Mn0.sig", "empresa"), "42");
    EXPECT_EQ(agent::jwt_claim("h.eyJlbXByZXNhIjo0Mn0", "empresa"), "42");
    EXPECT_EQ(agent::jwt_claim("eyJlbXByZXNhIjo0Mn0", "empresa"), std::nullopt);
    EXPECT_EQ(agent::jwt_claim("h.eyJlbXByZXNhIjoiNDIifQ==.sig", "empresa"), std::nullopt);
    // {"empresa":"??>"} needs "/" in the standard alphabet: the second try reads it.
    EXPECT_EQ(agent::jwt_claim("h.eyJlbXByZXNhIjoiPz8+In0.s", "empresa"), "?\?>");
    EXPECT_EQ(agent::jwt_claim("h.eyJlbXByZXNhIjp0cnVlfQ.s", "empresa"), std::nullopt);  // true
    EXPECT_EQ(agent::jwt_claim("h.eyJlbXByZXNhIjpudWxsfQ.s", "empresa"), std::nullopt);  // null
    // A last character with data bits past the last byte.
    EXPECT_EQ(agent::decode_base64_unpadded("QR", true), std::nullopt);
    EXPECT_EQ(agent::decode_base64_unpadded("QQ", true), "A");
}

}  // namespace
