#pragma once
// Call recording: the pieces the end of a call shares with the recording commands.

#include <string>

#include "common/result.h"

namespace sip {

// Merges the two mono legs into one stereo file at `target` (microphone left).
orl::Status merge_stereo_recording(const std::string& local_leg, const std::string& remote_leg,
                                   const std::string& target);

// Emits sip:recording_state {callId, recording}; nothing without an application.
void emit_recording_state(const std::string& call_id, bool recording);

}  // namespace sip
