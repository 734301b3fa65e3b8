#pragma once
// The closed sets of texts that the core sends the page or accepts from it
// (a call's state, a registration's, an agent's, ...). The description
// names each one, and the page's bindings declare it as a union of string
// literals, so that the page never keeps its own copy of the words.

#include <span>
#include <string_view>

namespace api {

struct Vocabulary {
    const char* name;  // the union's TypeScript name
    std::span<const std::string_view> words;
};

inline constexpr std::string_view kCallStateWords[] = {"calling", "ringing", "incoming", "active",
                                                       "held",    "idle",    "ended"};
inline constexpr std::string_view kRegistrationStatusWords[] = {"registered", "registering", "failed"};
// Why a registration failed: the registrar refused our credentials, refused
// the registration for another reason, or could not be reached at all.
inline constexpr std::string_view kRegistrationFailureWords[] = {"credentials", "refused", "unreachable"};
inline constexpr std::string_view kBlfStatusWords[] = {"online", "offline", "unknown", "away", "busy", "ringing"};
inline constexpr std::string_view kCallDirectionWords[] = {"inbound", "outbound", "missed"};
// "unknown" while too little was received to estimate; the empty text when
// the call's information could not be read at all.
inline constexpr std::string_view kCallQualityWords[] = {"excellent", "good", "fair", "poor", "bad", "unknown", ""};
inline constexpr std::string_view kTransportWords[] = {"UDP", "TCP", "TLS"};
inline constexpr std::string_view kSrtpModeWords[] = {"disabled", "optional", "mandatory"};
inline constexpr std::string_view kLogLevelWords[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
inline constexpr std::string_view kAgentStatusWords[] = {"available", "paused", "offline"};
inline constexpr std::string_view kAgentWsStatusWords[] = {"connecting", "connected", "disconnected"};
inline constexpr std::string_view kUpdateChannelWords[] = {"stable", "beta", "alpha", "dev"};
inline constexpr std::string_view kUpdatePhaseWords[] = {"started", "downloading", "finished"};
inline constexpr std::string_view kAudioDirectionWords[] = {"input", "output"};
inline constexpr std::string_view kDeviceChoiceStateWords[] = {"default", "resolved", "missing"};
// What a busy lamp subscribes to: dialog states, falling back to presence
// when the PBX has none; dialog states only; presence only.
inline constexpr std::string_view kLampModeWords[] = {"auto", "dialog", "presence"};

inline constexpr Vocabulary kCallState{"CallState", kCallStateWords};
inline constexpr Vocabulary kRegistrationStatus{"RegistrationStatus", kRegistrationStatusWords};
inline constexpr Vocabulary kRegistrationFailure{"RegistrationFailure", kRegistrationFailureWords};
inline constexpr Vocabulary kBlfStatus{"BlfStatus", kBlfStatusWords};
inline constexpr Vocabulary kCallDirection{"CallDirection", kCallDirectionWords};
inline constexpr Vocabulary kCallQuality{"CallQuality", kCallQualityWords};
inline constexpr Vocabulary kTransport{"Transport", kTransportWords};
inline constexpr Vocabulary kSrtpMode{"SrtpMode", kSrtpModeWords};
inline constexpr Vocabulary kLogLevel{"LogLevel", kLogLevelWords};
inline constexpr Vocabulary kAgentStatus{"AgentStatus", kAgentStatusWords};
inline constexpr Vocabulary kAgentWsStatus{"AgentWsStatus", kAgentWsStatusWords};
inline constexpr Vocabulary kUpdateChannel{"UpdateChannel", kUpdateChannelWords};
inline constexpr Vocabulary kUpdatePhase{"UpdatePhase", kUpdatePhaseWords};
inline constexpr Vocabulary kAudioDirection{"AudioDirection", kAudioDirectionWords};
inline constexpr Vocabulary kDeviceChoiceState{"DeviceChoiceState", kDeviceChoiceStateWords};
inline constexpr Vocabulary kLampMode{"LampMode", kLampModeWords};

// Every vocabulary, in the order the bindings declare them.
inline constexpr Vocabulary kVocabularies[] = {kCallState,      kRegistrationStatus, kRegistrationFailure, kBlfStatus,
                                               kCallDirection,  kCallQuality,        kTransport,           kSrtpMode,
                                               kLogLevel,       kAgentStatus,        kAgentWsStatus,       kUpdateChannel,
                                               kUpdatePhase,    kAudioDirection,     kDeviceChoiceState,   kLampMode};

constexpr bool in_vocabulary(const Vocabulary& vocabulary, std::string_view text) {
    for (std::string_view word : vocabulary.words)
        if (word == text) return true;
    return false;
}

}  // namespace api
