#pragma once
// Do-not-disturb and auto-answer: two switches in the engine's memory that
// decide what happens to an incoming call before the user touches it.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "sip/engine.h"

namespace sip {

orl::Status set_dnd(Engine& engine, bool enabled);
bool dnd_enabled(Engine& engine);

// None switches auto-answer off; 0 answers without waiting.
orl::Status set_auto_answer_delay(Engine& engine, std::optional<std::uint64_t> delay_secs);

// Answering by header: the PBX's intercom and paging calls ask in their
// INVITE to be answered. The setting's values: "off" (and anything
// unknown), "idle" (only while no other call is up), "always".
struct HeaderAnswer {
    std::uint64_t delay_secs = 0;
    bool only_when_alone = true;
};

// Whether an incoming call is answered as its headers ask: the setting is
// on, the call asks, it came over a connection from the PBX of the account
// it rings on, and no other call is up unless the setting allows it.
std::optional<HeaderAnswer> header_answer(Engine& engine, int stack_call_id, const sipstack::CallInfo& info);

// Answers the call once the delay is over, from a timer on the stack's own
// thread, which also lets a call answered at once first ring (the stack
// accepts the session after the incoming report returns); false when no
// timer could be started. The call is known by the stack's call id and its
// SIP Call-ID together, since the stack reuses call ids.
bool start_auto_answer(Engine& engine, std::uint64_t delay_secs, int stack_call_id, std::string sip_call_id,
                       bool only_when_alone = false);

// The answer once the delay is over: only while the call still rings, only
// when the stack's call id still names the same SIP call and, when asked,
// only while no other call is up (one may have come during the wait).
void auto_answer_due_call(Engine& engine, int stack_call_id, const std::string& sip_call_id,
                          bool only_when_alone = false);

}  // namespace sip
