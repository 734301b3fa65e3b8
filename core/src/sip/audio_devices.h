#pragma once
// The sound-device steps of the engine's start-up. The media work (devices,
// levels, the bridge) comes later; for now the stack offers a null device.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "sip/engine.h"

namespace sip {

// Makes the given devices current; a missing index keeps the current one.
orl::Status switch_snd_devs(Engine& engine, std::optional<std::int32_t> capture, std::optional<std::int32_t> playback);

// Starts the audio-level poller once per process (sip/audio_level_poller.cpp).
void start_audio_level_poller();

// The statistics and the media of a call's audio stream, as their JSON records.
nlohmann::ordered_json call_stream_stats(Engine& engine, std::int32_t pj_call_id);
nlohmann::ordered_json call_media_info(Engine& engine, std::int32_t pj_call_id);

}  // namespace sip
