#include "agent/agent_error.h"

#include <fmt/format.h>

namespace agent {

std::string AgentError::display() const {
    switch (kind_) {
        case Kind::AlreadyActive: return "já existe uma sessão ativa";
        case Kind::NoSession: return "nenhuma sessão ativa";
        case Kind::Http: return http_.display();
        case Kind::Pjsip: return fmt::format("PJSIP: {}", text_);
        case Kind::NotWebrtcNoDigest: return "ramal não habilitado para WebRTC e sem credencial digest";
    }
    return text_;
}

}  // namespace agent
