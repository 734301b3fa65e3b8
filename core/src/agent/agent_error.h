#pragma once
// The error of the agent session's operations; its display text is the
// error text the agent commands return.

#include <string>
#include <variant>

#include "agent/http_error.h"

namespace agent {

class AgentError {
public:
    enum class Kind { AlreadyActive, NoSession, Http, Pjsip, NotWebrtcNoDigest };

    static AgentError already_active() { return AgentError(Kind::AlreadyActive, {}, {}); }
    static AgentError no_session() { return AgentError(Kind::NoSession, {}, {}); }
    static AgentError http(AgentHttpError error) { return AgentError(Kind::Http, std::move(error), {}); }
    // `sip_error_text` is the display text of the engine's error.
    static AgentError pjsip(std::string sip_error_text) { return AgentError(Kind::Pjsip, {}, std::move(sip_error_text)); }
    static AgentError not_webrtc_no_digest() { return AgentError(Kind::NotWebrtcNoDigest, {}, {}); }

    AgentError(AgentHttpError error) : AgentError(Kind::Http, std::move(error), {}) {}

    Kind kind() const { return kind_; }
    const AgentHttpError& http_error() const { return http_; }

    // "já existe uma sessão ativa", "nenhuma sessão ativa", the HTTP
    // error's own text, "PJSIP: {}", "ramal não habilitado para WebRTC e
    // sem credencial digest".
    std::string display() const;

private:
    AgentError(Kind kind, AgentHttpError http, std::string text)
        : kind_(kind), http_(std::move(http)), text_(std::move(text)) {}

    Kind kind_;
    AgentHttpError http_;
    std::string text_;
};

inline std::string agent_error_text(const AgentError& error) { return error.display(); }

}  // namespace agent
