#pragma once
// The sinks and sources of a PulseAudio server (PipeWire's pulse server
// speaks the same protocol), talked to natively: through ALSA's pulse plugin
// PortAudio polls the server's latency without pause.
//
// One threaded main loop of libpulse serves the connection. A call's stream
// is a playback stream and a record stream of 20 ms fragments; the server's
// requests for playback tick the bridge, each tick taking one captured frame
// (with no speaker, the captured frames tick it as they come). Nothing waits
// on a timer or asks the server for its latency: the loop sleeps in poll()
// between the server's messages.
//
// Nothing that opens a call's stream waits on the server either: the streams
// are asked for and the call is clocked by a stand-in clock (the null
// device's) until the server has made them, then handed over to them on the
// loop's thread. A server that does not make them within its bound (one
// frozen, say) leaves the call on the stand-in clock, and its connection is
// dropped there, so that the next stream or listing connects afresh.
// A server that stops asking for a live call's sound hands the call to the
// stand-in clock in the same way, and takes it back when it asks again.
// Nothing waits on a server that just missed a bound again at once: for a
// while after, listings answer from the devices last known and a choice of
// them is taken without a trial, while a call's stream still asks it (and
// an answer ends the while).
//
// Device indexes stay with their device for the life of the process: a sink
// or source that goes keeps its place (listed no more until it comes back),
// and a new one is added at the end.

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sip/media/sound_backend.h"

namespace media {

class PulseStream;

class PulseBackend final : public SoundBackend {
public:
    // Null when no server answers at the address libpulse finds (PULSE_SERVER,
    // the user's runtime folder); none is spawned.
    static std::unique_ptr<PulseBackend> connect();
    ~PulseBackend() override;
    PulseBackend(const PulseBackend&) = delete;
    PulseBackend& operator=(const PulseBackend&) = delete;

    const char* name() const override { return "PulseAudio"; }
    bool refresh(bool stream_open) override;
    bool asks_a_server() const override { return true; }
    unsigned count() const override;
    Status info(unsigned index, AudioDevInfo* info) const override;
    Status plan(int capture, int playback, SoundSides* sides) const override;
    std::unique_ptr<SoundStream> open(const SoundSides& sides, const StreamWiring& wiring, Status* status) override;
    // Waits, up to its bound, for the server to make the streams (not on
    // one that missed a bound lately).
    Status try_open(const SoundSides& sides, const StreamWiring& wiring) override;

    // The server's own name and version, for the log.
    std::string server() const;

    struct Device {
        std::string pulse_name;  // the server's name of the sink or source
        bool sink = false;
        std::string description;
        unsigned channels = 0;
        unsigned rate = 0;
        bool present = false;
    };

private:
    PulseBackend() = default;
    // With the loop locked. Connects a fresh context when there is none
    // that works or is on its way, and waits for it; false when the server
    // does not answer (the context is dropped then).
    bool ensure_context_locked();
    // With the loop locked: the same without waiting; false when the
    // connection was refused at once.
    bool connect_context_locked();
    void drop_context_locked();
    // With the loop locked: the server missed a bound, or answered.
    void missed_bound_locked();
    void answered_locked() { quiet_until_.reset(); }
    // With the loop locked: whether the server missed a bound lately.
    bool quiet_locked() const;
    // The server's names of the devices that `sides` name (none for a
    // default); false when one has gone.
    bool device_names(const SoundSides& sides, std::optional<std::string>* source,
                      std::optional<std::string>* sink) const;
    std::unique_ptr<PulseStream> open_locked(const SoundSides& sides, const StreamWiring& wiring);
    // With the loop locked: reads the defaults and the lists anew.
    bool scan_locked();
    // With the loop locked: waits (the loop running) until `done` holds or
    // `timeout_ms` passed; whether `done` holds.
    bool wait_locked(const std::function<bool()>& done, int timeout_ms);
    void merge(bool sinks, const std::vector<Device>& fresh);

    static void on_context_state(pa_context* context, void* user);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string server_;
    // Streams whose context is still connecting, told when it is ready.
    // Touched with the loop locked.
    std::vector<PulseStream*> waiting_;
    // Till when nothing waits on the server, which missed a bound.
    std::optional<std::chrono::steady_clock::time_point> quiet_until_;

    mutable std::mutex devices_mutex_;
    std::vector<Device> devices_;
    std::string default_sink_;
    std::string default_source_;

    friend class PulseStream;
};

}  // namespace media
