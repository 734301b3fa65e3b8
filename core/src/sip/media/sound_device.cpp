#include "sip/media/sound_device.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <numbers>

#include "common/log.h"

namespace media {

namespace {

constexpr const char* kLogTarget = "media";
constexpr const char* kNullDeviceName = "Null Audio";
constexpr double kToneAmplitude = 0.3 * 32767;

}  // namespace

bool SoundPort::get_frame(std::span<std::int16_t> frame) {
    std::lock_guard lock(mutex_);
    if (!has_capture_) return false;
    std::copy_n(capture_.begin(), std::min(frame.size(), capture_.size()), frame.begin());
    has_capture_ = false;
    return true;
}

void SoundPort::put_frame(std::span<const std::int16_t> frame) {
    std::lock_guard lock(mutex_);
    std::copy_n(frame.begin(), std::min(frame.size(), playback_.size()), playback_.begin());
    if (processor_) processor_->played(playback_);
}

void SoundPort::captured(std::span<const std::int16_t> frame, VoiceProcessor* processor) {
    std::lock_guard lock(mutex_);
    processor_ = processor;
    std::fill(capture_.begin(), capture_.end(), std::int16_t{0});
    std::copy_n(frame.begin(), std::min(frame.size(), capture_.size()), capture_.begin());
    if (processor_) processor_->process_capture(capture_);
    has_capture_ = true;
}

void SoundPort::take_playback(std::span<std::int16_t> out) {
    std::lock_guard lock(mutex_);
    std::fill(out.begin(), out.end(), std::int16_t{0});
    std::copy_n(playback_.begin(), std::min(out.size(), playback_.size()), out.begin());
}

// ---- null device ----

NullClock::NullClock(ConferenceBridge& bridge, std::shared_ptr<SoundPort> port, std::optional<double> tone_hz)
    : bridge_(bridge), port_(std::move(port)), tone_hz_(tone_hz) {
    thread_ = std::thread([this] { run(); });
}

NullClock::~NullClock() {
    {
        std::lock_guard lock(wake_mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void NullClock::run() {
    using clock = std::chrono::steady_clock;
    constexpr auto kPeriod = std::chrono::microseconds(1'000'000 / kFramesPerSecond);
    constexpr std::uint64_t kMaxLag = 10;  // frames; beyond that (a suspended machine) start afresh
    std::vector<std::int16_t> frame(kBridgeFrameSamples, 0);
    std::uint64_t sample = 0;
    auto start = clock::now();
    std::uint64_t n = 0;
    while (true) {
        {
            std::unique_lock lock(wake_mutex_);
            if (wake_.wait_until(lock, start + kPeriod * (n + 1), [this] { return stop_.load(); })) return;
        }
        ++n;
        if (tone_hz_) {
            const double step = 2 * std::numbers::pi * *tone_hz_ / kBridgeClockRate;
            for (auto& s : frame) s = static_cast<std::int16_t>(std::lround(kToneAmplitude * std::sin(step * sample++)));
            sample %= kBridgeClockRate * 1000ull;  // keeps the phase argument small
        }
        port_->captured(frame, nullptr);
        bridge_.tick();
        ticks_.fetch_add(1);
        const auto behind = (clock::now() - start) / kPeriod;
        if (behind > static_cast<std::int64_t>(n + kMaxLag)) {
            start = clock::now();
            n = 0;
        }
    }
}

std::optional<AudioChoice> parse_audio_choice(const std::string& text) {
    AudioChoice choice;
    if (text.empty()) return choice;
    if (text == "null") {
        choice.null = true;
        return choice;
    }
    constexpr std::string_view kTone = "null:tone=";
    if (text.starts_with(kTone)) {
        const std::string hz = text.substr(kTone.size());
        char* end = nullptr;
        const double value = std::strtod(hz.c_str(), &end);
        if (hz.empty() || *end != '\0' || !(value > 0) || value >= kBridgeClockRate / 2.0) return std::nullopt;
        choice.null = true;
        choice.tone_hz = value;
        return choice;
    }
    return std::nullopt;
}

// ---- PortAudio ----

struct SoundDevices::PaStreamHolder {
    PaStream* stream = nullptr;
    ConferenceBridge* bridge = nullptr;
    SoundPort* port = nullptr;
    VoiceProcessor* processor = nullptr;
    std::vector<std::int16_t> silence = std::vector<std::int16_t>(kBridgeFrameSamples, 0);

    static int on_audio(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PaStreamHolder*>(user);
        const auto n = std::min<unsigned long>(frames, kBridgeFrameSamples);
        if (input)
            self->port->captured(std::span(static_cast<const std::int16_t*>(input), n), self->processor);
        else
            self->port->captured(self->silence, nullptr);
        self->bridge->tick();
        if (output) self->port->take_playback(std::span(static_cast<std::int16_t*>(output), frames));
        return paContinue;
    }

    ~PaStreamHolder() {
        if (stream) {
            Pa_StopStream(stream);
            Pa_CloseStream(stream);
        }
    }
};

SoundDevices::SoundDevices(ConferenceBridge& bridge, std::shared_ptr<SoundPort> port)
    : bridge_(bridge), port_(std::move(port)) {}

SoundDevices::~SoundDevices() { shutdown(); }

Status SoundDevices::init(const AudioChoice& choice, unsigned ec_tail_ms, bool noise_suppression) {
    std::lock_guard lock(mutex_);
    choice_ = choice;
    processor_ = std::make_unique<VoiceProcessor>(ec_tail_ms, noise_suppression);
    if (!choice.null) {
        // Without a running JACK server PortAudio must not try to start one.
        ::setenv("JACK_NO_START_SERVER", "1", 0);
        if (Pa_Initialize() == paNoError) {
            if (Pa_GetDeviceCount() > 0)
                portaudio_ = true;
            else
                Pa_Terminate();
        }
        if (!portaudio_) LOG_INFO(kLogTarget, "no sound device found, using the null device");
    }
    return kSuccess;
}

void SoundDevices::shutdown() {
    std::lock_guard lock(mutex_);
    close_locked();
    if (portaudio_) Pa_Terminate();
    portaudio_ = false;
}

void SoundDevices::close_locked() {
    stream_.reset();
    null_clock_.reset();
}

void SoundDevices::current(int* capture, int* playback) const {
    std::lock_guard lock(mutex_);
    if (capture) *capture = capture_;
    if (playback) *playback = playback_;
}

Status SoundDevices::open_null() {
    std::lock_guard lock(mutex_);
    close_locked();
    null_clock_ = std::make_unique<NullClock>(bridge_, port_, std::nullopt);
    return kSuccess;
}

Status SoundDevices::open(int capture, int playback) {
    std::lock_guard lock(mutex_);
    if (!portaudio_) {
        // The null device is index 0; -1 and -2 name it as the defaults.
        if ((capture != -1 && capture != 0) || (playback != -2 && playback != 0)) return kEInvalidArg;
        close_locked();
        null_clock_ = std::make_unique<NullClock>(bridge_, port_, choice_.tone_hz);
        capture_ = capture;
        playback_ = playback;
        return kSuccess;
    }
    const Status status = open_portaudio_locked(capture, playback);
    if (status == kSuccess) {
        capture_ = capture;
        playback_ = playback;
    }
    return status;
}

Status SoundDevices::open_portaudio_locked(int capture, int playback) {
    const int count = Pa_GetDeviceCount();
    const PaDeviceIndex in = capture == -1 ? Pa_GetDefaultInputDevice() : capture;
    const PaDeviceIndex out = playback == -2 ? Pa_GetDefaultOutputDevice() : playback;
    auto usable = [count](PaDeviceIndex index, bool input) {
        if (index < 0 || index >= count) return false;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        return info && (input ? info->maxInputChannels : info->maxOutputChannels) > 0;
    };
    // A default that does not exist leaves that side closed; a named device must exist.
    const bool use_in = usable(in, true);
    const bool use_out = usable(out, false);
    if ((capture != -1 && !use_in) || (playback != -2 && !use_out)) return kEInvalidArg;

    close_locked();
    if (!use_in && !use_out) {
        null_clock_ = std::make_unique<NullClock>(bridge_, port_, std::nullopt);
        return kSuccess;
    }
    PaStreamParameters in_params{}, out_params{};
    if (use_in) {
        in_params.device = in;
        in_params.channelCount = 1;
        in_params.sampleFormat = paInt16;
        in_params.suggestedLatency = Pa_GetDeviceInfo(in)->defaultLowInputLatency;
    }
    if (use_out) {
        out_params.device = out;
        out_params.channelCount = 1;
        out_params.sampleFormat = paInt16;
        out_params.suggestedLatency = Pa_GetDeviceInfo(out)->defaultLowOutputLatency;
    }
    auto holder = std::make_unique<PaStreamHolder>();
    holder->bridge = &bridge_;
    holder->port = port_.get();
    holder->processor = processor_ && processor_->active() ? processor_.get() : nullptr;
    PaError err = Pa_OpenStream(&holder->stream, use_in ? &in_params : nullptr, use_out ? &out_params : nullptr,
                                kBridgeClockRate, kBridgeFrameSamples, paClipOff, &PaStreamHolder::on_audio,
                                holder.get());
    if (err == paNoError) err = Pa_StartStream(holder->stream);
    if (err != paNoError) {
        LOG_WARN(kLogTarget, "opening sound devices {}/{} failed: {}", in, out, Pa_GetErrorText(err));
        holder.reset();
        return kEUnknown;
    }
    stream_ = std::move(holder);
    return kSuccess;
}

Status SoundDevices::refresh() {
    std::lock_guard lock(mutex_);
    // PortAudio rescans only when re-initialised, which an open stream forbids.
    if (choice_.null || stream_) return kSuccess;
    if (portaudio_) Pa_Terminate();
    portaudio_ = false;
    if (Pa_Initialize() == paNoError) {
        if (Pa_GetDeviceCount() > 0)
            portaudio_ = true;
        else
            Pa_Terminate();
    }
    return kSuccess;
}

unsigned SoundDevices::count() const {
    std::lock_guard lock(mutex_);
    if (!portaudio_) return 1;
    const int n = Pa_GetDeviceCount();
    return n > 0 ? static_cast<unsigned>(n) : 0;
}

Status SoundDevices::info(unsigned index, AudioDevInfo* info) const {
    std::lock_guard lock(mutex_);
    if (!portaudio_) {
        if (index != 0) return kEInvalidArg;
        *info = {kNullDeviceName, 1, 1, kBridgeClockRate};
        return kSuccess;
    }
    if (index >= static_cast<unsigned>(std::max(Pa_GetDeviceCount(), 0))) return kEInvalidArg;
    const PaDeviceInfo* d = Pa_GetDeviceInfo(static_cast<PaDeviceIndex>(index));
    if (!d) return kEInvalidArg;
    info->name = d->name ? d->name : "";
    info->input_count = static_cast<unsigned>(std::max(d->maxInputChannels, 0));
    info->output_count = static_cast<unsigned>(std::max(d->maxOutputChannels, 0));
    info->default_samples_per_sec = static_cast<unsigned>(std::lround(d->defaultSampleRate));
    return kSuccess;
}

}  // namespace media
