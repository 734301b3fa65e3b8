#pragma once
// Where the sound devices come from: a PulseAudio server (PipeWire's pulse
// server too) when one answers, else PortAudio over ALSA. Each backend lists
// its devices and opens a stream whose callbacks tick the bridge; the null
// device, which needs neither, stays with SoundDevices.

#include <memory>

#include "sip/media/audio_device_info.h"
#include "sip/media/conference_bridge.h"
#include "sip/media/media_status.h"
#include "sip/media/voice_processor.h"

namespace media {

class SoundPort;

// One side of a planned stream: a device of the backend's list by index,
// the system's default device, or nothing.
inline constexpr int kSideClosed = -1;
inline constexpr int kSideDefault = -2;

struct SoundSides {
    int capture = kSideClosed;
    int playback = kSideClosed;
    bool any() const { return capture != kSideClosed || playback != kSideClosed; }
    bool operator==(const SoundSides&) const = default;
};

// What a stream's callbacks feed: the bridge's slot 0 and its clock, and the
// echo canceller (null: the capture passes untouched).
struct StreamWiring {
    ConferenceBridge* bridge = nullptr;
    std::shared_ptr<SoundPort> port;
    VoiceProcessor* processor = nullptr;
};

class SoundStream {
public:
    virtual ~SoundStream() = default;
    // From here on the stream's callbacks tick the bridge.
    virtual Status start() = 0;
};

class SoundBackend {
public:
    virtual ~SoundBackend() = default;
    virtual const char* name() const = 0;

    // Reads the device list again. `stream_open`: a stream of this backend
    // is open (PortAudio cannot rescan then, and keeps its list). False when
    // nothing is left to list, so that the null device stands in.
    virtual bool refresh(bool stream_open) = 0;
    // Whether refresh() and try_open() wait on a sound server, over a
    // connection of their own, and so may run beside the opening and closing
    // of the call's stream; if not, they and the stream are kept from each other.
    virtual bool asks_a_server() const { return false; }
    // Indexes run from 0 to count() - 1; info() refuses one whose device
    // has gone, so that the others keep theirs.
    virtual unsigned count() const = 0;
    virtual Status info(unsigned index, AudioDevInfo* info) const = 0;

    // The sides that a choice names (-1: the default capture device, -2: the
    // default playback device): kEInvalidArg for a device that is not listed
    // or cannot serve its side; a default that does not exist leaves its
    // side closed.
    virtual Status plan(int capture, int playback, SoundSides* sides) const = 0;
    // Opens, without starting, a stream on planned sides (at least one open);
    // null with kEUnknown when the system refuses them. A backend whose
    // system answers later (a sound server) opens without waiting for it,
    // and its stream clocks the bridge without the devices until they are
    // there.
    virtual std::unique_ptr<SoundStream> open(const SoundSides& sides, const StreamWiring& wiring,
                                              Status* status) = 0;
    // Opens and closes a stream on planned sides, waiting for the system's
    // answer: whether a choice of devices can work.
    virtual Status try_open(const SoundSides& sides, const StreamWiring& wiring) {
        Status status = kSuccess;
        return open(sides, wiring, &status) ? kSuccess : status;
    }
};

// The PulseAudio server's backend when one answers (waiting on it up to its
// bound), else null.
std::unique_ptr<SoundBackend> connect_sound_server();
// PortAudio's backend when it finds a device, else null.
std::unique_ptr<SoundBackend> open_sound_library();
// The server's backend, else PortAudio's, else null (the null device).
std::unique_ptr<SoundBackend> make_sound_backend();

}  // namespace media
