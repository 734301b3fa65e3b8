#pragma once
// The error of every exchange with the call-centre server, with the display
// texts that the agent commands hand to the user interface.

#include <cstdint>
#include <string>

namespace agent {

struct AgentHttpError {
    enum class Kind { InvalidUrl, Transport, Http, InvalidResponse };

    Kind kind = Kind::Transport;
    std::uint16_t status = 0;  // Http only
    std::string text;

    static AgentHttpError invalid_url(std::string text) { return {Kind::InvalidUrl, 0, std::move(text)}; }
    static AgentHttpError transport(std::string text) { return {Kind::Transport, 0, std::move(text)}; }
    static AgentHttpError http(std::uint16_t status, std::string text) { return {Kind::Http, status, std::move(text)}; }
    static AgentHttpError invalid_response(std::string text) {
        return {Kind::InvalidResponse, 0, std::move(text)};
    }

    // "URL do servidor inválida: {}", "falha de transporte: {}",
    // "servidor retornou HTTP {}: {}", "resposta inválida: {}".
    std::string display() const;
};

}  // namespace agent
