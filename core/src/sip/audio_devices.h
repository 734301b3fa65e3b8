#pragma once
// The sound-device steps of the engine's start-up. The media work (devices,
// levels, the bridge) comes later; for now the stack offers a null device.

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "sip/engine.h"

namespace sip {

// Makes the given devices current; a missing index keeps the current one.
orl::Status switch_snd_devs(Engine& engine, std::optional<std::int32_t> capture, std::optional<std::int32_t> playback);

// Starts the audio-level poller once per process (nothing to poll yet).
void start_audio_level_poller();

}  // namespace sip
