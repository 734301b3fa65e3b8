#pragma once
// The engine's sound side: switching and listing the sound devices, the
// start-up's persisted devices, and each call's stream statistics with a
// call-quality estimate.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "sip/engine.h"

namespace sip {

// Makes the given devices current; a missing index keeps the current one.
// Closes the open pair first: on failure no sound device stays open.
orl::Status switch_snd_devs(Engine& engine, std::optional<std::int32_t> capture, std::optional<std::int32_t> playback);

// How a stored device choice (`audio.input`, `audio.output`) was resolved:
// "default" (the system's), "resolved" (the named device is there), or
// "missing" (it is gone, and the default device stands in for it).
struct AudioDeviceChoice {
    std::string direction;  // "input" or "output"
    std::string state;
    std::string name;                   // the stored choice, as the page shows it
    std::optional<std::int32_t> device_id;  // the index resolved, when there is one
};

// Reads the stored microphone and speaker, by name (an index of the earlier
// form is still read, and replaced in the store by its device's name),
// resolves them against the stack's devices and opens what they resolve to.
// A name that is gone falls back to the default device with a log line;
// a pair that cannot be opened falls back to the defaults too. Called at
// start and whenever either setting is written.
std::vector<AudioDeviceChoice> apply_stored_devices(Engine& engine);

// One sound device as the stack lists it; `id` is its index.
struct AudioDevice {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t input_count = 0;
    std::uint32_t output_count = 0;
    std::uint32_t default_samples_per_sec = 0;
};

// The stack's sound devices in index order; one the stack cannot describe
// is left out.
std::vector<AudioDevice> audio_device_list(Engine& engine);

struct StreamStats {
    std::optional<std::string> codec;
    std::optional<std::uint32_t> clock_rate;
    sipstack::StreamStat stat;
    std::optional<float> mos;
    std::optional<float> rx_loss_pct;
    std::string quality;
};

struct CallMediaInfo {
    std::optional<std::string> codec;
    std::optional<std::uint32_t> clock_rate;
    std::optional<std::string> transport;  // nothing fills it yet
};

// The impairment a codec adds to the rating, by its upper-cased name.
float codec_impairment(const std::optional<std::string>& codec);
// Fills mos, rx_loss_pct and quality from the codec and the statistics.
void estimate_quality(StreamStats& stats);

// The call's first active audio stream, by the stack's call id.
StreamStats call_stream_stats(Engine& engine, std::int32_t stack_call_id);
CallMediaInfo call_media_info(Engine& engine, std::int32_t stack_call_id);

// Starts the engine's audio-level poller, once (sip/audio_level_poller.cpp).
void start_audio_level_poller(Engine& engine);

}  // namespace sip
