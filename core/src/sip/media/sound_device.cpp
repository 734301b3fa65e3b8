#include "sip/media/sound_device.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <numbers>

#include "common/log.h"
#include "sip/media/sound_library_messages.h"

namespace media {

namespace {

constexpr const char* kLogTarget = "media";
constexpr const char* kNullDeviceName = "Null Audio";
constexpr double kToneAmplitude = 0.3 * 32767;
// The devices close this long after the last call left the bridge, so a
// call that follows at once finds them open.
constexpr auto kRestAfter = std::chrono::seconds(1);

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

NullClock::NullClock(ConferenceBridge& bridge, std::shared_ptr<SoundPort> port, std::optional<double> tone_hz,
                     bool voiced)
    : bridge_(bridge), port_(std::move(port)), tone_hz_(tone_hz), voiced_(voiced) {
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

namespace {
// Syllables of about a fifth of a second, each louder or softer than the
// last, in phrases of two seconds with a pause between them.
double syllable_envelope(std::uint64_t sample) {
    constexpr std::uint64_t kPhrase = 2 * kBridgeClockRate;
    constexpr std::uint64_t kPause = kBridgeClockRate / 2;
    constexpr std::uint64_t kSyllable = kBridgeClockRate / 5;
    const std::uint64_t in_phrase = sample % kPhrase;
    if (in_phrase >= kPhrase - kPause) return 0.0;
    const std::uint64_t syllable = sample / kSyllable;
    const double loudness = 0.35 + 0.65 * ((syllable * 7919 % 13) / 12.0);
    return loudness * std::sin(std::numbers::pi * static_cast<double>(sample % kSyllable) / kSyllable);
}
}  // namespace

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
            for (auto& s : frame) {
                s = static_cast<std::int16_t>(
                    std::lround(kToneAmplitude * (voiced_ ? syllable_envelope(sample) : 1.0) * std::sin(step * sample)));
                ++sample;
            }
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
    constexpr std::string_view kVoice = "null:voice=";
    if (text.starts_with(kVoice)) {
        auto toned = parse_audio_choice(std::string(kTone) + text.substr(kVoice.size()));
        if (toned) toned->voiced = true;
        return toned;
    }
    return std::nullopt;
}

// ---- PortAudio ----

struct SoundDevices::PaStreamHolder {
    PaStream* stream = nullptr;
    ConferenceBridge* bridge = nullptr;
    SoundPort* port = nullptr;
    VoiceProcessor* processor = nullptr;
    bool started = false;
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
            if (started) Pa_StopStream(stream);
            Pa_CloseStream(stream);
        }
    }
};

SoundDevices::SoundDevices(ConferenceBridge& bridge, std::shared_ptr<SoundPort> port)
    : bridge_(bridge), port_(std::move(port)) {}

SoundDevices::~SoundDevices() { shutdown(); }

Status SoundDevices::init(const AudioChoice& choice, unsigned ec_tail_ms, bool noise_suppression) {
    {
        std::lock_guard lock(mutex_);
        choice_ = choice;
        processor_ = std::make_unique<VoiceProcessor>(ec_tail_ms, noise_suppression);
        if (!choice.null) {
            // Without a running JACK server PortAudio must not try to start one.
            ::setenv("JACK_NO_START_SERVER", "1", 0);
            route_sound_library_messages();
            if (Pa_Initialize() == paNoError) {
                if (Pa_GetDeviceCount() > 0)
                    portaudio_ = true;
                else
                    Pa_Terminate();
            }
            if (!portaudio_) LOG_INFO(kLogTarget, "no sound device found, using the null device");
        }
        resting_stop_ = false;
        if (!rest_thread_.joinable()) rest_thread_ = std::thread([this] { rest_loop(); });
    }
    bridge_.set_carrying_watcher([this] { carrying_changed(); });
    // Calls may already be in the bridge.
    carrying_changed();
    return kSuccess;
}

void SoundDevices::shutdown() {
    // First, so that no call of the watcher runs into what follows.
    bridge_.set_carrying_watcher({});
    {
        std::lock_guard lock(mutex_);
        resting_stop_ = true;
        close_at_.reset();
    }
    rest_wake_.notify_all();
    if (rest_thread_.joinable()) rest_thread_.join();
    std::lock_guard lock(mutex_);
    close_locked();
    if (portaudio_) Pa_Terminate();
    portaudio_ = false;
}

bool SoundDevices::running() const {
    std::lock_guard lock(mutex_);
    return running_locked();
}

void SoundDevices::close_locked() {
    stream_.reset();
    null_clock_.reset();
}

void SoundDevices::carrying_changed() {
    {
        std::lock_guard lock(mutex_);
        if (bridge_.carrying()) {
            close_at_.reset();
            if (running_locked()) return;
            if (start_locked() != kSuccess) {
                // A call must not lose its clock to a sound card that went away.
                LOG_WARN(kLogTarget, "opening the sound devices failed; using the null device");
                null_clock_ = std::make_unique<NullClock>(bridge_, port_, std::nullopt);
            }
            return;
        }
        if (!running_locked() || close_at_) return;
        close_at_ = std::chrono::steady_clock::now() + kRestAfter;
    }
    rest_wake_.notify_all();
}

void SoundDevices::rest_loop() {
    std::unique_lock lock(mutex_);
    while (!resting_stop_) {
        if (!close_at_) {
            rest_wake_.wait(lock);
            continue;
        }
        const auto due = *close_at_;
        rest_wake_.wait_until(lock, due);
        if (resting_stop_ || !close_at_ || std::chrono::steady_clock::now() < *close_at_) continue;
        close_at_.reset();
        if (!bridge_.carrying()) close_locked();
    }
}

void SoundDevices::current(int* capture, int* playback) const {
    std::lock_guard lock(mutex_);
    if (capture) *capture = capture_;
    if (playback) *playback = playback_;
}

Status SoundDevices::open_null() {
    std::lock_guard lock(mutex_);
    return apply_locked(Plan{});
}

Status SoundDevices::open(int capture, int playback) {
    std::lock_guard lock(mutex_);
    Plan plan;
    if (!portaudio_) {
        // The null device is index 0; -1 and -2 name it as the defaults.
        if ((capture != -1 && capture != 0) || (playback != -2 && playback != 0)) return kEInvalidArg;
        plan.tone_hz = choice_.tone_hz;
        plan.voiced = choice_.voiced;
    } else if (Status status = plan_portaudio_locked(capture, playback, &plan); status != kSuccess) {
        return status;
    }
    const Status status = apply_locked(plan);
    if (status == kSuccess) {
        capture_ = capture;
        playback_ = playback;
    }
    return status;
}

Status SoundDevices::apply_locked(const Plan& plan) {
    const Plan previous = plan_;
    plan_ = plan;
    if (running_locked()) {
        close_locked();
        if (Status status = start_locked(); status != kSuccess) {
            plan_ = previous;
            (void)start_locked();
            return status;
        }
        return kSuccess;
    }
    if (plan.null) return kSuccess;
    // Resting: the devices must still be there and free, so a choice that
    // cannot work fails now rather than at the next call.
    Status status = kSuccess;
    auto trial = open_portaudio_locked(plan, &status);
    if (!trial) plan_ = previous;
    return status;
}

Status SoundDevices::start_locked() {
    if (plan_.null) {
        null_clock_ = std::make_unique<NullClock>(bridge_, port_, plan_.tone_hz, plan_.voiced);
        return kSuccess;
    }
    Status status = kSuccess;
    auto holder = open_portaudio_locked(plan_, &status);
    if (!holder) return status;
    if (PaError err = Pa_StartStream(holder->stream); err != paNoError) {
        LOG_WARN(kLogTarget, "starting sound devices {}/{} failed: {}", plan_.pa_in, plan_.pa_out, Pa_GetErrorText(err));
        return kEUnknown;
    }
    holder->started = true;
    stream_ = std::move(holder);
    return kSuccess;
}

Status SoundDevices::plan_portaudio_locked(int capture, int playback, Plan* plan) const {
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
    *plan = Plan{};
    plan->null = !use_in && !use_out;
    plan->pa_in = use_in ? in : -1;
    plan->pa_out = use_out ? out : -1;
    return kSuccess;
}

std::unique_ptr<SoundDevices::PaStreamHolder> SoundDevices::open_portaudio_locked(const Plan& plan, Status* status) {
    PaStreamParameters in_params{}, out_params{};
    if (plan.pa_in >= 0) {
        in_params.device = plan.pa_in;
        in_params.channelCount = 1;
        in_params.sampleFormat = paInt16;
        in_params.suggestedLatency = Pa_GetDeviceInfo(plan.pa_in)->defaultLowInputLatency;
    }
    if (plan.pa_out >= 0) {
        out_params.device = plan.pa_out;
        out_params.channelCount = 1;
        out_params.sampleFormat = paInt16;
        out_params.suggestedLatency = Pa_GetDeviceInfo(plan.pa_out)->defaultLowOutputLatency;
    }
    auto holder = std::make_unique<PaStreamHolder>();
    holder->bridge = &bridge_;
    holder->port = port_.get();
    holder->processor = processor_ && processor_->active() ? processor_.get() : nullptr;
    const PaError err = Pa_OpenStream(&holder->stream, plan.pa_in >= 0 ? &in_params : nullptr,
                                      plan.pa_out >= 0 ? &out_params : nullptr, kBridgeClockRate, kBridgeFrameSamples,
                                      paClipOff, &PaStreamHolder::on_audio, holder.get());
    if (err != paNoError) {
        LOG_WARN(kLogTarget, "opening sound devices {}/{} failed: {}", plan.pa_in, plan.pa_out, Pa_GetErrorText(err));
        holder->stream = nullptr;
        *status = kEUnknown;
        return nullptr;
    }
    *status = kSuccess;
    return holder;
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
