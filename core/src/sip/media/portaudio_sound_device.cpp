#include "sip/media/portaudio_sound_device.h"

#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/log.h"
#include "sip/media/sound_device.h"
#include "sip/media/sound_library_messages.h"

namespace media {

namespace {

constexpr const char* kLogTarget = "media";

bool initialise() {
    if (Pa_Initialize() != paNoError) return false;
    if (Pa_GetDeviceCount() > 0) return true;
    Pa_Terminate();
    return false;
}

class PortAudioStream final : public SoundStream {
public:
    explicit PortAudioStream(const StreamWiring& wiring) : wiring_(wiring) {}
    ~PortAudioStream() override {
        if (!stream_) return;
        if (started_) Pa_StopStream(stream_);
        Pa_CloseStream(stream_);
    }
    PortAudioStream(const PortAudioStream&) = delete;
    PortAudioStream& operator=(const PortAudioStream&) = delete;

    PaError open(const SoundSides& sides) {
        PaStreamParameters in_params{}, out_params{};
        if (sides.capture >= 0) {
            in_params.device = sides.capture;
            in_params.channelCount = 1;
            in_params.sampleFormat = paInt16;
            in_params.suggestedLatency = Pa_GetDeviceInfo(sides.capture)->defaultLowInputLatency;
        }
        if (sides.playback >= 0) {
            out_params.device = sides.playback;
            out_params.channelCount = 1;
            out_params.sampleFormat = paInt16;
            out_params.suggestedLatency = Pa_GetDeviceInfo(sides.playback)->defaultLowOutputLatency;
        }
        const PaError err = Pa_OpenStream(&stream_, sides.capture >= 0 ? &in_params : nullptr,
                                          sides.playback >= 0 ? &out_params : nullptr, kBridgeClockRate,
                                          kBridgeFrameSamples, paClipOff, &PortAudioStream::on_audio, this);
        if (err != paNoError) stream_ = nullptr;
        return err;
    }

    Status start() override {
        if (PaError err = Pa_StartStream(stream_); err != paNoError) {
            LOG_WARN(kLogTarget, "starting the PortAudio stream failed: {}", Pa_GetErrorText(err));
            return kEUnknown;
        }
        started_ = true;
        return kSuccess;
    }

private:
    static int on_audio(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PortAudioStream*>(user);
        const auto n = std::min<unsigned long>(frames, kBridgeFrameSamples);
        if (input)
            self->wiring_.port->captured(std::span(static_cast<const std::int16_t*>(input), n), self->wiring_.processor);
        else
            self->wiring_.port->captured(self->silence_, nullptr);
        self->wiring_.bridge->tick();
        if (output) self->wiring_.port->take_playback(std::span(static_cast<std::int16_t*>(output), frames));
        return paContinue;
    }

    StreamWiring wiring_;
    PaStream* stream_ = nullptr;
    bool started_ = false;
    std::vector<std::int16_t> silence_ = std::vector<std::int16_t>(kBridgeFrameSamples, 0);
};

}  // namespace

std::unique_ptr<PortAudioBackend> PortAudioBackend::open() {
    // Without a running JACK server PortAudio must not try to start one.
    ::setenv("JACK_NO_START_SERVER", "1", 0);
    route_sound_library_messages();
    if (!initialise()) return nullptr;
    std::unique_ptr<PortAudioBackend> backend(new PortAudioBackend());
    backend->initialised_ = true;
    return backend;
}

PortAudioBackend::~PortAudioBackend() {
    if (initialised_) Pa_Terminate();
}

bool PortAudioBackend::refresh(bool stream_open) {
    // PortAudio rescans only when re-initialised, which an open stream forbids.
    if (stream_open) return true;
    if (initialised_) Pa_Terminate();
    initialised_ = initialise();
    return initialised_;
}

unsigned PortAudioBackend::count() const {
    if (!initialised_) return 0;
    const int n = Pa_GetDeviceCount();
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

Status PortAudioBackend::info(unsigned index, AudioDevInfo* info) const {
    if (index >= count()) return kEInvalidArg;
    const PaDeviceInfo* d = Pa_GetDeviceInfo(static_cast<PaDeviceIndex>(index));
    if (!d) return kEInvalidArg;
    info->name = d->name ? d->name : "";
    info->input_count = static_cast<unsigned>(std::max(d->maxInputChannels, 0));
    info->output_count = static_cast<unsigned>(std::max(d->maxOutputChannels, 0));
    info->default_samples_per_sec = static_cast<unsigned>(std::lround(d->defaultSampleRate));
    return kSuccess;
}

Status PortAudioBackend::plan(int capture, int playback, SoundSides* sides) const {
    const int n = static_cast<int>(count());
    const PaDeviceIndex in = capture == -1 ? (initialised_ ? Pa_GetDefaultInputDevice() : paNoDevice) : capture;
    const PaDeviceIndex out = playback == -2 ? (initialised_ ? Pa_GetDefaultOutputDevice() : paNoDevice) : playback;
    auto usable = [n](PaDeviceIndex index, bool input) {
        if (index < 0 || index >= n) return false;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        return info && (input ? info->maxInputChannels : info->maxOutputChannels) > 0;
    };
    const bool use_in = usable(in, true);
    const bool use_out = usable(out, false);
    if ((capture != -1 && !use_in) || (playback != -2 && !use_out)) return kEInvalidArg;
    *sides = SoundSides{use_in ? in : kSideClosed, use_out ? out : kSideClosed};
    return kSuccess;
}

std::unique_ptr<SoundStream> PortAudioBackend::open(const SoundSides& sides, const StreamWiring& wiring,
                                                    Status* status) {
    auto stream = std::make_unique<PortAudioStream>(wiring);
    if (const PaError err = stream->open(sides); err != paNoError) {
        LOG_WARN(kLogTarget, "opening sound devices {}/{} failed: {}", sides.capture, sides.playback,
                 Pa_GetErrorText(err));
        *status = kEUnknown;
        return nullptr;
    }
    *status = kSuccess;
    return stream;
}

}  // namespace media
