#pragma once
// The sound device side of the bridge: the port in slot 0 and the clock that
// ticks the bridge. A device stream (sound_backend.h) ticks it from its own
// callbacks; the null device ticks it from a clock thread of its own, 50
// times a second on absolute deadlines, and captures silence or a steady
// test tone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sip/media/audio_device_info.h"
#include "sip/media/bridge_port.h"
#include "sip/media/conference_bridge.h"
#include "sip/media/media_status.h"
#include "sip/media/sound_backend.h"
#include "sip/media/voice_processor.h"

namespace media {

// Slot 0: what the microphone gave this tick in, what the speaker gets out.
class SoundPort final : public BridgePort {
public:
    std::string name() const override { return "sound device"; }
    unsigned clock_rate() const override { return kBridgeClockRate; }
    bool get_frame(std::span<std::int16_t> frame) override;
    void put_frame(std::span<const std::int16_t> frame) override;

    // The device's side, on the clock thread around each tick. A null
    // `processor` passes the capture through untouched.
    void captured(std::span<const std::int16_t> frame, VoiceProcessor* processor);
    void take_playback(std::span<std::int16_t> out);

private:
    std::mutex mutex_;
    std::vector<std::int16_t> capture_ = std::vector<std::int16_t>(kBridgeFrameSamples, 0);
    std::vector<std::int16_t> playback_ = std::vector<std::int16_t>(kBridgeFrameSamples, 0);
    bool has_capture_ = false;
    VoiceProcessor* processor_ = nullptr;
};

// Drives the bridge 50 times a second from a thread of its own, feeding slot
// 0 with silence or a sine tone; a voiced tone rises and falls in syllables
// and pauses, so that its level changes from frame to frame as speech does.
class NullClock {
public:
    NullClock(ConferenceBridge& bridge, std::shared_ptr<SoundPort> port, std::optional<double> tone_hz,
              bool voiced = false);
    ~NullClock();
    NullClock(const NullClock&) = delete;
    NullClock& operator=(const NullClock&) = delete;

    std::uint64_t ticks() const { return ticks_.load(); }

private:
    void run();

    ConferenceBridge& bridge_;
    std::shared_ptr<SoundPort> port_;
    std::optional<double> tone_hz_;
    bool voiced_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> ticks_{0};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// "" (the machine's devices; the null device when it has none), "null", "null:tone=HZ",
// "null:voice=HZ" (the tone voiced in syllables).
struct AudioChoice {
    bool null = false;
    std::optional<double> tone_hz;
    bool voiced = false;
};
std::optional<AudioChoice> parse_audio_choice(const std::string& text);

// The device list and the device pair in use. The devices rest while the
// bridge carries nothing: they are opened (and the bridge's clock started)
// when the first call's stream or recorder comes into the bridge, and closed
// one second after the last one went, so that the microphone is not held
// open and nothing ticks between calls. Choosing devices while they rest
// only checks and records the choice.
class SoundDevices {
public:
    SoundDevices(ConferenceBridge& bridge, std::shared_ptr<SoundPort> port);
    ~SoundDevices();
    SoundDevices(const SoundDevices&) = delete;
    SoundDevices& operator=(const SoundDevices&) = delete;

    Status init(const AudioChoice& choice, unsigned ec_tail_ms, bool noise_suppression);
    void shutdown();

    // Whether the devices are open and the bridge's clock runs.
    bool running() const;

    // -1: the default capture device, -2: the default playback device.
    Status open(int capture, int playback);
    Status open_null();
    void current(int* capture, int* playback) const;

    Status refresh();
    unsigned count() const;
    Status info(unsigned index, AudioDevInfo* info) const;

private:
    // What to open: the null clock (with its tone or silent), or the
    // backend's devices.
    struct Plan {
        bool null = true;
        std::optional<double> tone_hz;
        bool voiced = false;
        SoundSides sides;
    };
    void close_locked();
    bool running_locked() const { return stream_ || null_clock_; }
    // Opens the planned devices; kEUnknown when the system refuses them.
    Status start_locked();
    // Puts `plan` in force: opened at once while the devices run, else
    // checked by opening (without starting) and closing them.
    Status apply_locked(const Plan& plan);
    std::unique_ptr<SoundStream> open_stream_locked(const Plan& plan, Status* status);
    StreamWiring wiring_locked() const;
    void carrying_changed();
    void rest_loop();

    ConferenceBridge& bridge_;
    std::shared_ptr<SoundPort> port_;
    mutable std::mutex mutex_;
    AudioChoice choice_;
    std::unique_ptr<VoiceProcessor> processor_;
    // Null: no backend found a device, and the null device stands in.
    // Shared with a listing that asks a sound server without the lock.
    std::shared_ptr<SoundBackend> backend_;
    std::unique_ptr<NullClock> null_clock_;
    std::unique_ptr<SoundStream> stream_;
    Plan plan_;
    int capture_ = -1;
    int playback_ = -2;

    // The closing one second after the bridge went idle, on a thread that
    // sleeps without a deadline while nothing is due.
    std::condition_variable rest_wake_;
    std::optional<std::chrono::steady_clock::time_point> close_at_;
    // When the rest thread wakes of itself (none: only when woken). It
    // finds a later close_at_ then, so a call that ends while it waits for
    // an earlier one needs no wake-up of its own.
    std::optional<std::chrono::steady_clock::time_point> rest_until_;
    bool resting_stop_ = false;
    std::thread rest_thread_;
};

}  // namespace media
