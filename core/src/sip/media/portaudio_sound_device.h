#pragma once
// The sound devices PortAudio finds (ALSA's, JACK's), for machines without
// a sound server. A full-duplex stream ticks the bridge from its callback.

#include <memory>

#include "sip/media/sound_backend.h"

namespace media {

class PortAudioBackend final : public SoundBackend {
public:
    // Null when PortAudio finds no device.
    static std::unique_ptr<PortAudioBackend> open();
    ~PortAudioBackend() override;
    PortAudioBackend(const PortAudioBackend&) = delete;
    PortAudioBackend& operator=(const PortAudioBackend&) = delete;

    const char* name() const override { return "PortAudio"; }
    bool refresh(bool stream_open) override;
    unsigned count() const override;
    Status info(unsigned index, AudioDevInfo* info) const override;
    Status plan(int capture, int playback, SoundSides* sides) const override;
    std::unique_ptr<SoundStream> open(const SoundSides& sides, const StreamWiring& wiring, Status* status) override;

private:
    PortAudioBackend() = default;
    bool initialised_ = false;  // PortAudio initialised and holding at least one device
};

}  // namespace media
