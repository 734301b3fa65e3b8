#include "api/agent_records.h"

#include "api/record_table.h"

namespace api {

template <>
struct RecordTable<AgentSessionInfo> {
    static constexpr const char* name = "AgentSessionInfo";
    static constexpr auto fields = std::tuple{
        required("server", &AgentSessionInfo::server), required("login", &AgentSessionInfo::login),
        required("ramal", &AgentSessionInfo::ramal),   optional("nome", &AgentSessionInfo::nome),
        optional("empresa", &AgentSessionInfo::empresa)};
};

template <>
struct RecordTable<AgentStatusPayload> {
    static constexpr const char* name = "AgentStatusPayload";
    static constexpr auto fields = std::tuple{required("status", &AgentStatusPayload::status, kAgentStatus),
                                              optional("pausaId", &AgentStatusPayload::pausa_id),
                                              optional("pausaLabel", &AgentStatusPayload::pausa_label)};
};

template <>
struct RecordTable<RememberedSession> {
    static constexpr const char* name = "RememberedSession";
    static constexpr auto fields = std::tuple{
        required("server", &RememberedSession::server), required("login", &RememberedSession::login),
        required("ramal", &RememberedSession::ramal),
        defaulted("rememberPassword", &RememberedSession::remember_password),
        defaulted("autoLogin", &RememberedSession::auto_login)};
};

template <>
struct RecordTable<Pausa> {
    static constexpr const char* name = "Pausa";
    static constexpr auto fields = std::tuple{required("uuid", &Pausa::uuid), required("descricao", &Pausa::descricao)};
};

template <>
struct RecordTable<Fila> {
    static constexpr const char* name = "Fila";
    static constexpr auto fields = std::tuple{required("nome", &Fila::nome), optional("descricao", &Fila::descricao)};
};

template <>
struct RecordTable<RamalInfo> {
    static constexpr const char* name = "RamalInfo";
    static constexpr auto fields =
        std::tuple{required("numero", &RamalInfo::numero), optional("login", &RamalInfo::login),
                   required("sipDomain", &RamalInfo::sip_domain), required("webrtc", &RamalInfo::webrtc),
                   optional("empresa", &RamalInfo::empresa)};
};

template <>
struct RecordTable<AgentSessionEnded> {
    static constexpr const char* name = "AgentSessionEnded";
    static constexpr auto fields = std::tuple{required("reason", &AgentSessionEnded::reason)};
};

template <>
struct RecordTable<AgentWsState> {
    static constexpr const char* name = "AgentWsState";
    static constexpr auto fields = std::tuple{required("state", &AgentWsState::state, kAgentWsStatus)};
};

template <>
struct RecordTable<AgentErrorEvent> {
    static constexpr const char* name = "AgentErrorEvent";
    static constexpr auto fields =
        std::tuple{required("source", &AgentErrorEvent::source), required("message", &AgentErrorEvent::message)};
};

template struct RecordCodec<AgentSessionInfo, Crossing::ReadWritten>;
template struct RecordCodec<AgentStatusPayload, Crossing::ReadWritten>;
template struct RecordCodec<RememberedSession, Crossing::ReadWritten>;
template struct RecordCodec<Pausa, Crossing::ReadWritten>;
template struct RecordCodec<Fila, Crossing::ReadWritten>;
template struct RecordCodec<RamalInfo, Crossing::ReadWritten>;
template struct RecordCodec<AgentSessionEnded, Crossing::ReadWritten>;
template struct RecordCodec<AgentWsState, Crossing::ReadWritten>;
template struct RecordCodec<AgentErrorEvent, Crossing::ReadWritten>;

}  // namespace api
