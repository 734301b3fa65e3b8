#pragma once
// The call-centre agent's records as they cross the command boundary: the
// session's public view, the status event, the remembered login, the
// server's pause reasons, queues and extension record in the program's own
// written form, and the payloads of the agent's events. Each is written
// compactly with its keys in the order of its table.

#include <optional>
#include <string>

#include "api/record_codec.h"

namespace api {

struct AgentSessionInfo {
    std::string server;
    std::string login;
    std::string ramal;
    std::optional<std::string> nome;
    std::optional<std::string> empresa;
};

// status is "offline", "available" or "paused".
struct AgentStatusPayload {
    std::string status;
    std::optional<std::string> pausa_id;
    std::optional<std::string> pausa_label;
};

struct RememberedSession {
    std::string server;
    std::string login;
    std::string ramal;
    bool remember_password = false;
    bool auto_login = false;
};

struct Pausa {
    std::string uuid;
    std::string descricao;
};

struct Fila {
    std::string nome;
    std::optional<std::string> descricao;
};

// The extension record without its SIP password, which never leaves the core.
struct RamalInfo {
    std::string numero;
    std::optional<std::string> login;
    std::string sip_domain;
    bool webrtc = false;
    std::optional<std::string> empresa;
};

struct AgentSessionEnded {
    std::string reason;
};

// state is "connecting", "connected" or "disconnected".
struct AgentWsState {
    std::string state;
};

struct AgentErrorEvent {
    std::string source;
    std::string message;
};

template <> struct Codec<AgentSessionInfo> : RecordCodec<AgentSessionInfo, Crossing::ReadWritten> {};
template <> struct Codec<AgentStatusPayload> : RecordCodec<AgentStatusPayload, Crossing::ReadWritten> {};
template <> struct Codec<RememberedSession> : RecordCodec<RememberedSession, Crossing::ReadWritten> {};
template <> struct Codec<Pausa> : RecordCodec<Pausa, Crossing::ReadWritten> {};
template <> struct Codec<Fila> : RecordCodec<Fila, Crossing::ReadWritten> {};
template <> struct Codec<RamalInfo> : RecordCodec<RamalInfo, Crossing::ReadWritten> {};
template <> struct Codec<AgentSessionEnded> : RecordCodec<AgentSessionEnded, Crossing::ReadWritten> {};
template <> struct Codec<AgentWsState> : RecordCodec<AgentWsState, Crossing::ReadWritten> {};
template <> struct Codec<AgentErrorEvent> : RecordCodec<AgentErrorEvent, Crossing::ReadWritten> {};

// The agent's events and their payloads' TypeScript types.
inline constexpr const char* kAgentSessionStarted = "agent:session-started";
inline constexpr const char* kAgentSessionEnded = "agent:session-ended";
inline constexpr const char* kAgentStatusChanged = "agent:status-changed";
inline constexpr const char* kAgentWsState = "agent:ws-state";
inline constexpr const char* kAgentWsEvent = "agent:ws-event";
inline constexpr const char* kAgentError = "agent:error";

}  // namespace api
