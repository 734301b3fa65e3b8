#include "sip/media/sound_device.h"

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

// ---- the devices ----

SoundDevices::SoundDevices(ConferenceBridge& bridge, std::shared_ptr<SoundPort> port)
    : bridge_(bridge), port_(std::move(port)) {}

SoundDevices::~SoundDevices() { shutdown(); }

Status SoundDevices::init(const AudioChoice& choice, unsigned ec_tail_ms, bool noise_suppression) {
    {
        std::lock_guard lock(mutex_);
        choice_ = choice;
        processor_ = std::make_unique<VoiceProcessor>(ec_tail_ms, noise_suppression);
        if (!choice.null && !backend_) {
            backend_ = make_sound_backend();
            if (!backend_) LOG_INFO(kLogTarget, "no sound device found, using the null device");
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
    backend_.reset();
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
        if (rest_until_ && *rest_until_ <= *close_at_) return;
    }
    rest_wake_.notify_all();
}

void SoundDevices::rest_loop() {
    std::unique_lock lock(mutex_);
    while (!resting_stop_) {
        if (!close_at_) {
            rest_until_.reset();
            rest_wake_.wait(lock);
            continue;
        }
        const auto due = *close_at_;
        rest_until_ = due;
        rest_wake_.wait_until(lock, due);
        rest_until_.reset();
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
    std::unique_lock lock(mutex_);
    Plan plan;
    if (!backend_) {
        // The null device is index 0; -1 and -2 name it as the defaults.
        if ((capture != -1 && capture != 0) || (playback != -2 && playback != 0)) return kEInvalidArg;
        plan.tone_hz = choice_.tone_hz;
        plan.voiced = choice_.voiced;
    } else {
        if (Status status = backend_->plan(capture, playback, &plan.sides); status != kSuccess) return status;
        plan.null = !plan.sides.any();
    }
    Status status = kSuccess;
    if (!running_locked() && !plan.null && backend_ && backend_->asks_a_server()) {
        // Resting, the choice is tried on the server without the lock, so
        // that a call coming into the bridge meanwhile does not wait on it.
        const std::shared_ptr<SoundBackend> backend = backend_;
        const StreamWiring wiring = wiring_locked();
        lock.unlock();
        status = backend->try_open(plan.sides, wiring);
        lock.lock();
        // A listing that found the server gone meanwhile took the devices
        // that the choice names.
        if (status == kSuccess && backend_ != backend) status = kEUnknown;
        if (status != kSuccess) return status;
        // A call that came meanwhile opened the previous choice; it moves
        // to this one.
        if (running_locked())
            status = apply_locked(plan);
        else
            plan_ = plan;
    } else {
        status = apply_locked(plan);
    }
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
    const Status status = backend_ ? backend_->try_open(plan.sides, wiring_locked()) : kEUnknown;
    if (status != kSuccess) plan_ = previous;
    return status;
}

Status SoundDevices::start_locked() {
    if (plan_.null) {
        null_clock_ = std::make_unique<NullClock>(bridge_, port_, plan_.tone_hz, plan_.voiced);
        return kSuccess;
    }
    Status status = kSuccess;
    auto stream = open_stream_locked(plan_, &status);
    if (!stream) return status;
    if (status = stream->start(); status != kSuccess) {
        LOG_WARN(kLogTarget, "starting sound devices {}/{} failed", plan_.sides.capture, plan_.sides.playback);
        return status;
    }
    stream_ = std::move(stream);
    return kSuccess;
}

std::unique_ptr<SoundStream> SoundDevices::open_stream_locked(const Plan& plan, Status* status) {
    if (!backend_) {
        *status = kEUnknown;
        return nullptr;
    }
    return backend_->open(plan.sides, wiring_locked(), status);
}

StreamWiring SoundDevices::wiring_locked() const {
    return {&bridge_, port_, processor_ && processor_->active() ? processor_.get() : nullptr};
}

Status SoundDevices::refresh() {
    std::shared_ptr<SoundBackend> backend;
    {
        std::lock_guard lock(mutex_);
        if (choice_.null) return kSuccess;
        if (backend_ && !backend_->asks_a_server()) {
            if (!backend_->refresh(stream_ != nullptr)) backend_.reset();
            return kSuccess;
        }
        backend = backend_;
    }
    // A sound server is asked without the lock: a call coming into the
    // bridge meanwhile opens its stream rather than wait on the server.
    if (backend) {
        const bool listed = backend->refresh(false);
        std::lock_guard lock(mutex_);
        // A call's stream opened meanwhile keeps its backend until it ends.
        if (!listed && backend_ == backend && !stream_) backend_.reset();
        return kSuccess;
    }
    std::shared_ptr<SoundBackend> server = connect_sound_server();
    std::lock_guard lock(mutex_);
    // Shut down meanwhile (the rest thread told to stop): nothing is kept.
    if (backend_ || choice_.null || resting_stop_) return kSuccess;
    backend_ = server ? std::move(server) : open_sound_library();
    return kSuccess;
}

unsigned SoundDevices::count() const {
    std::lock_guard lock(mutex_);
    return backend_ ? backend_->count() : 1;
}

Status SoundDevices::info(unsigned index, AudioDevInfo* info) const {
    std::lock_guard lock(mutex_);
    if (backend_) return backend_->info(index, info);
    if (index != 0) return kEInvalidArg;
    *info = {kNullDeviceName, 1, 1, kBridgeClockRate};
    return kSuccess;
}

}  // namespace media
