#include "agent/http_error.h"

#include <fmt/format.h>

namespace agent {

std::string AgentHttpError::display() const {
    switch (kind) {
        case Kind::InvalidUrl: return fmt::format("URL do servidor inválida: {}", text);
        case Kind::Transport: return fmt::format("falha de transporte: {}", text);
        case Kind::Http: return fmt::format("servidor retornou HTTP {}: {}", status, text);
        case Kind::InvalidResponse: return fmt::format("resposta inválida: {}", text);
    }
    return text;
}

}  // namespace agent
