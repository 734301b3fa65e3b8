#pragma once
// Call recording: one mono WAV of the call's mixed audio, or two mono legs
// (our microphone, the remote party) merged into one stereo WAV when the
// recording stops or the call ends. Recorders are bridge ports of the stack.

#include <optional>
#include <string>

#include "common/result.h"
#include "common/app_handle.h"
#include "sip/engine.h"

namespace sip {

// The legs of a stereo recording at `path`: "a.wav" gives "a_local.wav"
// (microphone) and "a_remote.wav" (remote party).
std::pair<std::string, std::string> stereo_leg_paths(const std::string& path);

// Starts recording the call into `path` (already confined to the recordings
// folder). A running recording of the call is finished first: a stereo one
// is merged, not discarded. Refused, before anything changes, when a file
// it would write already exists.
orl::Status start_recording(Engine& engine, const std::string& call_id, const std::string& path, bool stereo);

// Stops the call's recorders and merges stereo legs; gives the recording's
// path (the microphone leg when the merge failed), or none when the call
// was never recorded. A second stop gives the same path and emits nothing.
orl::Result<std::optional<std::string>> stop_recording(Engine& engine, const std::string& call_id);

// A call joined to the recorded call in the conference bridge is heard in
// its recording from then on: in the remote leg of a stereo recording, in
// the mono one with the rest. Nothing when the call is not being recorded.
void record_conference_member(Engine& engine, const std::string& call_id, int member_slot);

// Writes a two-channel WAV at `target`: left the microphone leg, right the
// remote leg, the shorter padded with silence. Never replaces an existing
// file; a failed merge leaves no target behind and the legs untouched.
// Runs in the caller: keep it off the SIP loop thread.
orl::Status merge_stereo_recording(const std::string& local_leg, const std::string& remote_leg,
                                   const std::string& target);

// sip:recording_state {callId, recording} through APP_HANDLE; nothing without it.
void emit_recording_state(Engine& engine, const std::string& call_id, bool recording);

// sip_start_recording: the path check of the recordings folder, then the start.
orl::Status start_recording_command(orl::AppHandle& app, Engine* engine, const std::string& call_id,
                                    const std::string& path, bool stereo);

}  // namespace sip
