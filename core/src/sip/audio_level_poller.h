#pragma once
// The audio-level poller: one thread for the life of the process that
// reports the two signal levels of every connected call as sip:audio_level,
// about 30 times a second while calls exist; between calls it sleeps until
// the next call is created, so an idle program does not wake for it.

#include <cstddef>

#include "sip/engine.h"

namespace sip {

// One pass over the engine's calls; the number of calls it found.
std::size_t poll_audio_levels(Engine& engine);

// Told by each call created: the poller's rest ends.
void wake_audio_level_poller();

}  // namespace sip
