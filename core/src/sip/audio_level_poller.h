#pragma once
// The audio-level poller: one thread for the life of the program's engine
// that reports the two signal levels of every connected call as sip:audio_level,
// about 30 times a second while calls exist; between calls it sleeps until
// the next call is created, so an idle program does not wake for it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "sip/engine.h"

namespace sip {

// Passes over the engine's calls that keep, between them, the bridge slot
// each call had. A call keeps its slot from its media's start to its end;
// its record holds the slot its last media report named, and only a call
// whose record does not have one yet is asked of the loop thread (a hop
// there and back). A slot that another call turns out to hold now is asked
// again of the call that held it.
class AudioLevelPasses {
public:
    // One pass: each connected call's levels emitted as sip:audio_level;
    // the number of calls found.
    std::size_t run(Engine& engine);

private:
    struct KnownSlot {
        std::string call_id;
        int slot = -1;
    };
    std::map<std::int32_t, KnownSlot> known_;  // by the stack's call id
};

// One pass that knows no slot beforehand; the number of calls it found.
std::size_t poll_audio_levels(Engine& engine);

// Told by each call created: the engine's poller's rest ends.
void wake_audio_level_poller(Engine& engine);

}  // namespace sip
