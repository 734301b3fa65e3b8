#pragma once
// Texts that outlive the code that writes them: the callers, the page, the
// log's readers and support's tools match on them, so each is kept exactly
// as it is, whatever the engine underneath is called now. Every other text
// of the SIP engine is its own and may change.

namespace orl::contract {

// Log targets of the SIP engine, and the source of the stack's own lines.
inline constexpr const char* kEngineLogTarget = "dorvani_lib::pjsip::engine";
inline constexpr const char* kMediaLogTarget = "dorvani_lib::pjsip::media";
inline constexpr const char* kStackLogSource = "pjsip";

// The display text of a stack status the engine passes on; {} is the code in decimal.
inline constexpr const char* kStackError = "pjsua returned error {}";
// The fatal start-up message when the engine cannot be created; {} is the error's debug form.
inline constexpr const char* kEngineInitFailed = "pjsip init: {}";

// Engine log lines.
inline constexpr const char* kStackStarted = "pjsua started";
inline constexpr const char* kThreadRegistrationFailed = "pj_thread_register falhou: {}";
inline constexpr const char* kAutoAnswerFailed = "auto-answer: pjsua_call_answer failed ({})";
inline constexpr const char* kLevelPollerRegistrationFailed = "audio-level poller: pj_thread_register failed ({})";
inline constexpr const char* kSoundDevicesFailed = "pjsua_set_snd_dev({}, {}) failed: {}";
inline constexpr const char* kMalformedByeHungUp = "malformed BYE intercepted for Call-ID={}; hanging up pjsua call {}";

// The answer of every video command.
inline constexpr const char* kVideoUnavailable =
    "Video not available: pjproject was compiled without video support. Rebuild pjproject with --enable-video.";

// The diagnostics bundle: the log's member, and the heading of each call's dump.
inline constexpr const char* kBundleLogMember = "pjsip_log.txt";
inline constexpr const char* kBundleCallDumpHeading = "---- pjsua_call_dump ----\n";

}  // namespace orl::contract
