#pragma once
// What the engine reports to the user interface, as values: one struct per
// event. The engine hands each to its sink; the command layer above names
// them and writes them as JSON, so the engine never builds an event's text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sip {

// One SIP message as the trace shows it.
struct SipTraceEntry {
    std::uint64_t timestampMs = 0;
    std::string direction;  // "rx" or "tx"
    std::string kind;       // "request" or "response"
    std::optional<std::string> method;
    std::optional<std::int32_t> statusCode;
    std::optional<std::string> reason;
    std::optional<std::uint32_t> cseqNumber;
    std::optional<std::string> cseqMethod;
    std::optional<std::string> callId;
    std::optional<std::string> transport;
    std::optional<std::string> srcHost;
    std::optional<std::uint16_t> srcPort;
    std::optional<std::string> dstHost;
    std::optional<std::uint16_t> dstPort;
    std::string raw;
};

// A report of the live transcription.
struct TranscriptionEvent {
    std::string type;
    std::optional<std::string> text;
    std::optional<bool> isFinal;
    std::optional<std::string> message;
    std::optional<double> progress;
    std::optional<bool> supported;
    std::optional<std::vector<std::string>> locales;
    std::optional<std::string> speaker;
};

struct CallStateChanged {
    std::string call_id;
    std::string state;
    // Only on the end of an outgoing call that was never answered and that
    // the far end or the network ended: the final status it ended with.
    std::optional<std::int32_t> status_code;
    std::optional<std::string> status_text;
};

struct IncomingCall {
    std::string call_id;
    std::string remote_number;
    std::optional<std::string> remote_name;
    // None when the call reached no account's user.
    std::optional<std::string> account_id;
    // When the call is answered as its PBX asked in the INVITE: the
    // seconds until then, for the ringing screen.
    std::optional<std::int32_t> answer_after_seconds;
};

struct TransferStatus {
    std::string call_id;
    std::int32_t status_code = 0;
    std::string status_text;
    bool final = false;
};

struct AudioLevel {
    std::string call_id;
    std::uint32_t outgoing = 0;
    std::uint32_t incoming = 0;
};

struct RecordingState {
    std::string call_id;
    bool recording = false;
};

struct RegistrationState {
    std::string account_id;
    std::string state;
    // Only a refusal the engine decides itself says why.
    std::optional<std::string> reason;
    // Only on "failed": what kind of failure ("credentials", "refused",
    // "unreachable") and, when the registrar answered, its status code.
    std::optional<std::string> cause;
    std::optional<std::int32_t> status_code;
};

struct BlfUpdate {
    std::string extension;
    std::string status;
    // Who calls the ringing lamp, when its PBX says.
    std::optional<std::string> caller;
};

// The account's voicemail as its PBX last reported it; the urgent counts
// only when the report gave them.
struct MessageWaiting {
    std::string account_id;
    bool waiting = false;
    std::uint32_t new_messages = 0;
    std::uint32_t old_messages = 0;
    std::optional<std::uint32_t> urgent_new;
    std::optional<std::uint32_t> urgent_old;
};

using EngineEvent = std::variant<CallStateChanged, IncomingCall, TransferStatus, AudioLevel, RecordingState,
                                 RegistrationState, BlfUpdate, MessageWaiting, SipTraceEntry, TranscriptionEvent>;

// Receives every event; called from the thread that produced it, never
// under an engine lock.
using EventSink = std::function<void(const EngineEvent&)>;

}  // namespace sip
