#include "sip/media/sound_backend.h"

#include "common/log.h"
#include "sip/media/portaudio_sound_device.h"
#include "sip/media/pulse_sound_device.h"

namespace media {

std::unique_ptr<SoundBackend> make_sound_backend() {
    // A desktop's sound goes through its server (PulseAudio, or PipeWire's
    // pulse server); PortAudio's ALSA devices serve machines without one.
    if (auto pulse = PulseBackend::connect()) {
        LOG_INFO("media", "sound devices: the PulseAudio server ({})", pulse->server());
        return pulse;
    }
    if (auto portaudio = PortAudioBackend::open()) {
        LOG_INFO("media", "sound devices: PortAudio");
        return portaudio;
    }
    return nullptr;
}

}  // namespace media
