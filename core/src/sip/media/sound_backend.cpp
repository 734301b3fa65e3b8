#include "sip/media/sound_backend.h"

#include "common/log.h"
#include "sip/media/portaudio_sound_device.h"
#include "sip/media/pulse_sound_device.h"

namespace media {

std::unique_ptr<SoundBackend> connect_sound_server() {
    auto pulse = PulseBackend::connect();
    if (pulse) LOG_INFO("media", "sound devices: the PulseAudio server ({})", pulse->server());
    return pulse;
}

std::unique_ptr<SoundBackend> open_sound_library() {
    auto portaudio = PortAudioBackend::open();
    if (portaudio) LOG_INFO("media", "sound devices: PortAudio");
    return portaudio;
}

std::unique_ptr<SoundBackend> make_sound_backend() {
    // A desktop's sound goes through its server (PulseAudio, or PipeWire's
    // pulse server); PortAudio's ALSA devices serve machines without one.
    if (auto server = connect_sound_server()) return server;
    return open_sound_library();
}

}  // namespace media
