#pragma once
// The call-centre server's replies that more than one command reads: the
// login reply, the extension record, the WebSocket-token reply, and the
// lists of pause reasons and queues. Types are strict (no number becomes
// text), keys are matched exactly, and unknown keys are skipped. The three
// records read straight from a reply's text refuse a key given twice and a
// field given under two of its keys. Failure texts name the record, the
// field and the type expected, never the received bytes: these replies
// carry the bearer token and the extension's SIP password.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "agent/http_error.h"
#include "api/agent_records.h"

namespace agent {

struct LoginResponse {
    std::string token;
    std::optional<std::string> token_ws;  // `tokenWs` or `tokenWS`; the login does not use it
    std::optional<std::string> nome;
    std::optional<std::string> empresa;
};

struct RamalInfo {
    std::string numero;
    std::optional<std::string> login;
    std::string senha;       // the extension's SIP digest password: a secret
    std::string sip_domain;  // `sipDomain` or `dominio`
    bool webrtc = false;
    std::optional<std::string> empresa;

    // The record as the user interface gets it: without `senha`.
    api::RamalInfo public_view() const;
};

// The connectarWS reply.
struct Resp {
    std::string token_ws;  // `token_ws`, `tokenWS` or `token`
};

// Each fails with the decoder's description of the fault.
orl::Result<LoginResponse, std::string> read_login_response(std::string_view text);
orl::Result<RamalInfo, std::string> read_ramal_info(std::string_view text);
orl::Result<Resp, std::string> read_resp(std::string_view text);

// A list reply already decoded as a value: an array as it is, an object's
// member values in key order, null as the empty list. Any other value, or
// an element that is not a record, fails with InvalidResponse naming `path`.
orl::Result<std::vector<api::Pausa>, AgentHttpError> parse_pausas(const nlohmann::json& reply, std::string_view path);
orl::Result<std::vector<api::Fila>, AgentHttpError> parse_filas(const nlohmann::json& reply, std::string_view path);

}  // namespace agent
