#include "sip/media/pulse_sound_device.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/log.h"
#include "sip/media/sound_device.h"

namespace media {

namespace {

constexpr const char* kLogTarget = "media";
constexpr const char* kApplicationName = "Orlentic";
constexpr const char* kApplicationId = "com.zentavir.orlentic";
// A server that neither answers nor refuses within these is taken as gone.
constexpr int kConnectTimeoutMs = 2000;
constexpr int kRequestTimeoutMs = 2000;
// After a server missed one of those, this long passes before a listing or
// a choice waits on it again: the window lists and applies the devices
// before each dial, and would wait on a frozen server each time.
constexpr auto kQuietAfterMiss = std::chrono::seconds(10);

// A live stream whose server has asked for nothing this long has a server
// that stopped (frozen, say): the stand-in clock carries the call until the
// server asks again. It asks 50 times a second.
constexpr int kStallCheckMs = 500;

constexpr std::size_t kFrameBytes = kBridgeFrameSamples * sizeof(std::int16_t);
// The speaker's buffer holds three frames and is asked to refill one at a
// time; the microphone delivers one frame at a time.
constexpr std::uint32_t kPlaybackTarget = 3 * kFrameBytes;
constexpr std::uint32_t kPlaybackRequest = kFrameBytes;
constexpr std::uint32_t kCaptureFragment = kFrameBytes;
// Captured audio the speaker's clock has not taken yet (the two clocks
// drift, and the first requests come before any capture): beyond this much,
// the oldest is dropped down to the newest two frames.
constexpr std::size_t kMaxCaptureBacklog = 6 * kBridgeFrameSamples;
constexpr std::size_t kKeptCaptureBacklog = 2 * kBridgeFrameSamples;

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// What one scan of the server brings, filled by its replies on the loop's thread.
struct Scan {
    pa_threaded_mainloop* loop = nullptr;
    int pending = 3;
    bool sinks_ok = false;
    bool sources_ok = false;
    bool server_ok = false;
    std::vector<PulseBackend::Device> sinks;
    std::vector<PulseBackend::Device> sources;
    std::string default_sink;
    std::string default_source;
    std::string server;
};

void on_server_info(pa_context*, const pa_server_info* info, void* user) {
    auto* scan = static_cast<Scan*>(user);
    if (info) {
        scan->server_ok = true;
        scan->default_sink = info->default_sink_name ? info->default_sink_name : "";
        scan->default_source = info->default_source_name ? info->default_source_name : "";
        scan->server = std::string(info->server_name ? info->server_name : "?") + " " +
                       (info->server_version ? info->server_version : "?");
    }
    --scan->pending;
    pa_threaded_mainloop_signal(scan->loop, 0);
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* scan = static_cast<Scan*>(user);
    if (eol != 0) {
        scan->sinks_ok = eol > 0;
        --scan->pending;
        pa_threaded_mainloop_signal(scan->loop, 0);
        return;
    }
    scan->sinks.push_back({info->name ? info->name : "", true, info->description ? info->description : "",
                           info->sample_spec.channels, info->sample_spec.rate, true});
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* scan = static_cast<Scan*>(user);
    if (eol != 0) {
        scan->sources_ok = eol > 0;
        --scan->pending;
        pa_threaded_mainloop_signal(scan->loop, 0);
        return;
    }
    // A sink's monitor is what that sink plays, not a microphone.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    scan->sources.push_back({info->name ? info->name : "", false, info->description ? info->description : "",
                             info->sample_spec.channels, info->sample_spec.rate, true});
}

}  // namespace

// ---- the call's streams ----

class PulseStream final : public SoundStream {
public:
    // Empty names: the server's default device.
    PulseStream(PulseBackend& backend, const StreamWiring& wiring, bool capture, std::optional<std::string> source,
                bool playback, std::optional<std::string> sink)
        : backend_(backend),
          wiring_(wiring),
          capture_(capture),
          playback_wanted_(playback),
          source_(std::move(source)),
          sink_(std::move(sink)) {}

    ~PulseStream() override {
        std::unique_ptr<NullClock> standin;
        {
            LoopLock lock(backend_.loop_);
            std::erase(backend_.waiting_, this);
            cancel_timer_locked();
            cancel_watch_locked();
            abandon_locked(record_);
            abandon_locked(playback_);
            standin = std::move(standin_);
        }
        // Outside the loop's lock: the stand-in's thread ticks the bridge without it.
        standin.reset();
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // With the loop locked: asks for the streams (once the context is ready)
    // and arms the bound on the server's answer. Whether they were refused
    // at once.
    bool begin_locked() {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(backend_.loop_);
        timeval due{};
        pa_gettimeofday(&due);
        pa_timeval_add(&due, static_cast<pa_usec_t>(kRequestTimeoutMs) * PA_USEC_PER_MSEC);
        timer_ = api->time_new(api, &due, &PulseStream::on_timeout, this);
        if (backend_.context_ && pa_context_get_state(backend_.context_) == PA_CONTEXT_READY)
            context_ready_locked();
        else
            backend_.waiting_.push_back(this);
        return phase_ != Phase::lost;
    }

    // With the loop locked, the backend's context ready.
    void context_ready_locked() {
        if (phase_ != Phase::opening || record_ || playback_) return;
        if (capture_) record_ = new_stream("Call microphone");
        if (playback_wanted_) playback_ = new_stream("Call speaker");
        if ((capture_ && !record_) || (playback_wanted_ && !playback_))
            return give_up_locked(false);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (record_) {
            pa_buffer_attr attr{};
            attr.maxlength = static_cast<std::uint32_t>(-1);
            attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
            attr.fragsize = kCaptureFragment;
            pa_stream_set_read_callback(record_, &PulseStream::on_read, this);
            if (pa_stream_connect_record(record_, source_ ? source_->c_str() : nullptr, &attr, flags) < 0)
                return give_up_locked(false);
        }
        if (playback_) {
            pa_buffer_attr attr{};
            attr.maxlength = static_cast<std::uint32_t>(-1);
            attr.tlength = kPlaybackTarget;
            attr.prebuf = static_cast<std::uint32_t>(-1);
            attr.minreq = kPlaybackRequest;
            attr.fragsize = static_cast<std::uint32_t>(-1);
            pa_stream_set_write_callback(playback_, &PulseStream::on_write, this);
            if (pa_stream_connect_playback(playback_, sink_ ? sink_->c_str() : nullptr, &attr, flags, nullptr,
                                           nullptr) < 0)
                return give_up_locked(false);
        }
    }

    // With the loop locked: the connection the streams waited for failed.
    void connection_refused_locked() { give_up_locked(false); }

    // With the loop locked: whether the server has answered, one way or
    // the other (or the bound passed).
    bool settled_locked() const { return phase_ != Phase::opening; }
    bool usable_locked() const { return phase_ == Phase::ready || phase_ == Phase::live; }

    Status start() override {
        LoopLock lock(backend_.loop_);
        if (started_) return kSuccess;
        started_ = true;
        if (phase_ == Phase::ready)
            go_live_locked();
        else
            // The server has not made the streams yet, or never will: the
            // call's clock must not wait for it.
            standin_ = std::make_unique<NullClock>(*wiring_.bridge, wiring_.port, std::nullopt);
        return kSuccess;
    }

private:
    // Opening: the server has not answered yet. Ready: both streams made,
    // corked until start(). Live: the server's requests tick the bridge
    // (the stand-in clock while the server stopped asking).
    // Lost: the stand-in clock ticks it (once started) for good.
    enum class Phase { opening, ready, live, lost };

    pa_stream* new_stream(const char* name) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kBridgeClockRate, 1};
        pa_proplist* props = pa_proplist_new();
        // A call: servers may duck or pause other streams while it lasts.
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
        pa_stream* stream = pa_stream_new_with_proplist(backend_.context_, name, &spec, nullptr, props);
        pa_proplist_free(props);
        if (stream) pa_stream_set_state_callback(stream, &PulseStream::on_state, this);
        return stream;
    }

    bool all_ready_locked() const {
        for (pa_stream* stream : {record_, playback_})
            if (stream && pa_stream_get_state(stream) != PA_STREAM_READY) return false;
        return record_ || playback_;
    }

    void cancel_timer_locked() {
        if (!timer_) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(backend_.loop_);
        api->time_free(timer_);
        timer_ = nullptr;
    }

    // With the loop locked, live: checks now and then that the server still
    // asks for the call's sound.
    void arm_watch_locked() {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(backend_.loop_);
        timeval due{};
        pa_gettimeofday(&due);
        pa_timeval_add(&due, static_cast<pa_usec_t>(kStallCheckMs) * PA_USEC_PER_MSEC);
        if (watch_)
            api->time_restart(watch_, &due);
        else
            watch_ = api->time_new(api, &due, &PulseStream::on_watch, this);
    }

    void cancel_watch_locked() {
        if (!watch_) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(backend_.loop_);
        api->time_free(watch_);
        watch_ = nullptr;
    }

    static void on_watch(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        if (self->phase_ != Phase::live) return self->cancel_watch_locked();
        // Every tick of the server's is on this thread, so none is under
        // way while the stand-in starts.
        if (self->ticks_ == self->ticks_at_watch_ && !self->standin_) {
            LOG_WARN(kLogTarget, "the sound server stopped asking for the call's sound; the call goes on without it "
                                 "until it asks again");
            self->standin_ = std::make_unique<NullClock>(*self->wiring_.bridge, self->wiring_.port, std::nullopt);
        }
        self->ticks_at_watch_ = self->ticks_;
        self->arm_watch_locked();
    }

    // With the loop locked, live: the server asks again after it stopped;
    // the stand-in's thread is joined before the server's next tick.
    void resume_locked() {
        if (!standin_) return;
        standin_.reset();
        LOG_INFO(kLogTarget, "the sound server asks for the call's sound again");
    }

    // The stream is let go of, its callbacks with it. One the server has not
    // made yet is ended as soon as it has, so that a server that answers
    // after the call ended keeps no stream of it.
    static void abandon_locked(pa_stream*& stream) {
        if (!stream) return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
        } else if (state == PA_STREAM_CREATING) {
            pa_stream_set_state_callback(stream, &PulseStream::on_abandoned_state, nullptr);
        } else {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
        }
        pa_stream_unref(stream);
        stream = nullptr;
    }

    static void on_abandoned_state(pa_stream* stream, void*) {
        if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
    }

    // With the loop locked: the call stays on the stand-in clock for good.
    // `timed_out`: the server did not answer within the bound, else it
    // refused or ended the streams.
    void give_up_locked(bool timed_out) {
        if (phase_ == Phase::lost) return;
        const bool was_open = phase_ == Phase::ready || phase_ == Phase::live;
        phase_ = Phase::lost;
        cancel_timer_locked();
        cancel_watch_locked();
        std::erase(backend_.waiting_, this);
        if (timed_out) {
            LOG_WARN(kLogTarget, "the sound server did not answer within {} ms; the call goes on without sound devices",
                     kRequestTimeoutMs);
        } else {
            pa_context* context = nullptr;
            for (pa_stream* stream : {record_, playback_})
                if (stream && !context) context = pa_stream_get_context(stream);
            LOG_WARN(kLogTarget, "the sound server {} the call's stream ({}); the call goes on without sound devices",
                     was_open ? "ended" : "refused", context ? pa_strerror(pa_context_errno(context)) : "no connection");
        }
        abandon_locked(record_);
        abandon_locked(playback_);
        if (started_ && !standin_)
            standin_ = std::make_unique<NullClock>(*wiring_.bridge, wiring_.port, std::nullopt);
        pa_threaded_mainloop_signal(backend_.loop_, 0);
    }

    // With the loop locked: the stand-in clock stops (its thread joined, so
    // that no tick of it comes after) before the server's first request is
    // served, so that the bridge has one clock at a time.
    void go_live_locked() {
        standin_.reset();
        phase_ = Phase::live;
        for (pa_stream* stream : {record_, playback_})
            if (stream)
                if (pa_operation* op = pa_stream_cork(stream, 0, nullptr, nullptr)) pa_operation_unref(op);
        // The server asked for the speaker's first frames while the stream was corked.
        if (playback_) fill_playback();
        arm_watch_locked();
    }

    static void on_state(pa_stream* stream, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        pa_threaded_mainloop_signal(self->backend_.loop_, 0);
        if (self->phase_ == Phase::lost) return;
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            // The server went, refused the device, or took it away with no
            // other to move the stream to: the call keeps its clock, without sound.
            self->give_up_locked(false);
            return;
        }
        if (self->phase_ != Phase::opening || !self->all_ready_locked()) return;
        self->cancel_timer_locked();
        self->backend_.answered_locked();
        self->phase_ = Phase::ready;
        if (self->started_) self->go_live_locked();
    }

    static void on_timeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        self->cancel_timer_locked();  // one that fired is still to be freed
        if (self->phase_ != Phase::opening) return;
        self->give_up_locked(true);
        // It may have frozen: the next stream or listing connects afresh
        // rather than waiting on this connection again.
        self->backend_.missed_bound_locked();
        self->backend_.drop_context_locked();
    }

    static void on_write(pa_stream*, std::size_t, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        if (self->phase_ != Phase::live) return;
        self->resume_locked();
        self->fill_playback();
    }

    static void on_read(pa_stream* stream, std::size_t, void* user) {
        static_cast<PulseStream*>(user)->take_capture(stream);
    }

    // Everything the server has ready is taken, so that no read callback
    // finds the same data waiting again.
    void take_capture(pa_stream* stream) {
        const bool live = phase_ == Phase::live;
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            if (live) {
                const std::size_t samples = bytes / sizeof(std::int16_t);
                if (data) {
                    const auto* first = static_cast<const std::int16_t*>(data);
                    captured_.insert(captured_.end(), first, first + samples);
                } else {
                    captured_.insert(captured_.end(), samples, std::int16_t{0});  // a hole in the capture
                }
            }
            pa_stream_drop(stream);
        }
        if (!live) return;
        if (!playback_) {
            if (captured_.size() >= kBridgeFrameSamples) resume_locked();
            while (captured_.size() >= kBridgeFrameSamples) tick();
        } else if (captured_.size() > kMaxCaptureBacklog) {
            captured_.erase(captured_.begin(), captured_.end() - static_cast<std::ptrdiff_t>(kKeptCaptureBacklog));
        }
    }

    void fill_playback() {
        std::size_t writable = pa_stream_writable_size(playback_);
        if (writable == static_cast<std::size_t>(-1)) return;
        while (writable >= kFrameBytes) {
            tick();
            if (pa_stream_write(playback_, out_.data(), kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            writable -= kFrameBytes;
        }
    }

    // One bridge frame: a captured frame in (silence while the microphone
    // is behind), the bridge's tick, the speaker's frame out.
    void tick() {
        ++ticks_;
        if (record_) {
            if (captured_.size() >= kBridgeFrameSamples) {
                std::copy_n(captured_.begin(), kBridgeFrameSamples, frame_.begin());
                captured_.erase(captured_.begin(), captured_.begin() + kBridgeFrameSamples);
            } else {
                std::fill(frame_.begin(), frame_.end(), std::int16_t{0});
            }
            wiring_.port->captured(frame_, wiring_.processor);
        } else {
            std::fill(frame_.begin(), frame_.end(), std::int16_t{0});
            wiring_.port->captured(frame_, nullptr);
        }
        wiring_.bridge->tick();
        if (playback_) wiring_.port->take_playback(out_);
    }

    PulseBackend& backend_;
    StreamWiring wiring_;
    const bool capture_;
    const bool playback_wanted_;
    const std::optional<std::string> source_;
    const std::optional<std::string> sink_;
    // Everything below is touched only with the loop locked (on its thread
    // or beside it).
    pa_stream* record_ = nullptr;
    pa_stream* playback_ = nullptr;
    pa_time_event* timer_ = nullptr;
    pa_time_event* watch_ = nullptr;
    std::uint64_t ticks_ = 0;
    std::uint64_t ticks_at_watch_ = 0;
    Phase phase_ = Phase::opening;
    bool started_ = false;
    std::vector<std::int16_t> captured_;
    std::vector<std::int16_t> frame_ = std::vector<std::int16_t>(kBridgeFrameSamples, 0);
    std::vector<std::int16_t> out_ = std::vector<std::int16_t>(kBridgeFrameSamples, 0);
    std::unique_ptr<NullClock> standin_;
};

// ---- the connection and the device list ----

std::unique_ptr<PulseBackend> PulseBackend::connect() {
    std::unique_ptr<PulseBackend> backend(new PulseBackend());
    backend->loop_ = pa_threaded_mainloop_new();
    if (!backend->loop_) return nullptr;
    pa_threaded_mainloop_set_name(backend->loop_, "orl-pulse");
    if (pa_threaded_mainloop_start(backend->loop_) < 0) return nullptr;
    {
        LoopLock lock(backend->loop_);
        if (!backend->ensure_context_locked() || !backend->scan_locked()) return nullptr;
    }
    return backend;
}

PulseBackend::~PulseBackend() {
    if (!loop_) return;
    {
        LoopLock lock(loop_);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseBackend::on_context_state(pa_context* context, void* user) {
    auto* self = static_cast<PulseBackend*>(user);
    pa_threaded_mainloop_signal(self->loop_, 0);
    if (context != self->context_) return;
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) self->answered_locked();
    if (self->waiting_.empty()) return;
    if (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) return;
    // Taken out first: a stream that gives up takes itself off the list.
    const std::vector<PulseStream*> waiting = std::move(self->waiting_);
    self->waiting_.clear();
    for (PulseStream* stream : waiting) {
        if (state == PA_CONTEXT_READY)
            stream->context_ready_locked();
        else
            stream->connection_refused_locked();
    }
}

bool PulseBackend::wait_locked(const std::function<bool()>& done, int timeout_ms) {
    struct Timer {
        pa_threaded_mainloop* loop;
        bool expired = false;
    } timer{loop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval due{};
    pa_gettimeofday(&due);
    pa_timeval_add(&due, static_cast<pa_usec_t>(timeout_ms) * PA_USEC_PER_MSEC);
    pa_time_event* event = api->time_new(
        api, &due,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
            auto* t = static_cast<Timer*>(user);
            t->expired = true;
            pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_);
    if (event) api->time_free(event);
    return done();
}

void PulseBackend::missed_bound_locked() {
    quiet_until_ = std::chrono::steady_clock::now() + kQuietAfterMiss;
}

bool PulseBackend::quiet_locked() const {
    return quiet_until_ && std::chrono::steady_clock::now() < *quiet_until_;
}

void PulseBackend::drop_context_locked() {
    if (!context_) return;
    pa_context* context = context_;
    context_ = nullptr;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

bool PulseBackend::connect_context_locked() {
    // One that works, or one still connecting, is kept.
    if (context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return true;
    drop_context_locked();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kApplicationName);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kApplicationId);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kApplicationName, props);
    pa_proplist_free(props);
    if (!context_) return false;
    pa_context_set_state_callback(context_, &PulseBackend::on_context_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        LOG_DEBUG(kLogTarget, "no PulseAudio server: {}", pa_strerror(pa_context_errno(context_)));
        drop_context_locked();
        return false;
    }
    return true;
}

bool PulseBackend::ensure_context_locked() {
    if (!connect_context_locked()) return false;
    wait_locked(
        [this] {
            if (!context_) return true;
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        kConnectTimeoutMs);
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
    if (context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        LOG_WARN(kLogTarget, "the sound server did not answer within {} ms", kConnectTimeoutMs);
        missed_bound_locked();
    } else if (context_) {
        LOG_DEBUG(kLogTarget, "no PulseAudio server: {}", pa_strerror(pa_context_errno(context_)));
    }
    // One that never answered is not waited on again.
    drop_context_locked();
    return false;
}

bool PulseBackend::scan_locked() {
    Scan scan;
    scan.loop = loop_;
    pa_context* const context = context_;
    pa_operation* ops[] = {pa_context_get_server_info(context, &on_server_info, &scan),
                           pa_context_get_sink_info_list(context, &on_sink, &scan),
                           pa_context_get_source_info_list(context, &on_source, &scan)};
    for (pa_operation* op : ops)
        if (!op) --scan.pending;
    // A connection that fails or is dropped meanwhile cancels the requests,
    // which then call back no more: nothing is left to wait for.
    const auto lost = [this, context] {
        return context_ != context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
    };
    const bool complete = wait_locked([&] { return scan.pending <= 0 || lost(); }, kRequestTimeoutMs) &&
                          scan.pending <= 0;
    // A cancelled operation calls back no more, so `scan` may go.
    for (pa_operation* op : ops) {
        if (!op) continue;
        if (!complete) pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    if (complete) answered_locked();
    if (!complete && !lost()) {
        // A server that does not answer in time may have frozen: the next
        // stream or listing connects afresh.
        LOG_WARN(kLogTarget, "the sound server did not list its devices within {} ms", kRequestTimeoutMs);
        missed_bound_locked();
        drop_context_locked();
    }
    if (!complete || !scan.server_ok) return false;
    if (scan.sinks_ok) merge(true, scan.sinks);
    if (scan.sources_ok) merge(false, scan.sources);
    std::lock_guard lock(devices_mutex_);
    default_sink_ = scan.default_sink;
    default_source_ = scan.default_source;
    server_ = scan.server;
    return scan.sinks_ok && scan.sources_ok;
}

void PulseBackend::merge(bool sinks, const std::vector<Device>& fresh) {
    std::lock_guard lock(devices_mutex_);
    for (Device& device : devices_)
        if (device.sink == sinks) device.present = false;
    for (const Device& device : fresh) {
        auto known = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) {
            return d.sink == device.sink && d.pulse_name == device.pulse_name;
        });
        if (known != devices_.end())
            *known = device;
        else
            devices_.push_back(device);
    }
}

std::string PulseBackend::server() const {
    std::lock_guard lock(devices_mutex_);
    return server_;
}

bool PulseBackend::refresh(bool stream_open) {
    LoopLock lock(loop_);
    // One that missed a bound lately is not waited on again yet; frozen
    // rather than gone, it keeps the devices last known.
    if (quiet_locked()) return true;
    // A server that restarted is connected to afresh here.
    if (ensure_context_locked() && scan_locked()) return true;
    if (quiet_locked()) return true;
    // The server is gone: nothing of it can be opened until it is back.
    std::lock_guard devices_lock(devices_mutex_);
    for (Device& device : devices_) device.present = false;
    default_sink_.clear();
    default_source_.clear();
    // Between calls the devices make a new backend (this server if it came
    // back, else PortAudio); a call's stream keeps this one until it ends.
    return stream_open;
}

unsigned PulseBackend::count() const {
    std::lock_guard lock(devices_mutex_);
    return static_cast<unsigned>(devices_.size());
}

Status PulseBackend::info(unsigned index, AudioDevInfo* info) const {
    std::lock_guard lock(devices_mutex_);
    if (index >= devices_.size() || !devices_[index].present) return kEInvalidArg;
    const Device& d = devices_[index];
    info->name = d.description.empty() ? d.pulse_name : d.description;
    info->input_count = d.sink ? 0 : d.channels;
    info->output_count = d.sink ? d.channels : 0;
    info->default_samples_per_sec = d.rate;
    return kSuccess;
}

Status PulseBackend::plan(int capture, int playback, SoundSides* sides) const {
    std::lock_guard lock(devices_mutex_);
    auto listed = [this](const std::string& name, bool sink) {
        return std::any_of(devices_.begin(), devices_.end(),
                           [&](const Device& d) { return d.present && d.sink == sink && d.pulse_name == name; });
    };
    // Defaults count only when listed: a server without a microphone makes
    // a sink's monitor its default source, which would send the far end
    // its own voice back.
    auto side = [&](int choice, int default_choice, bool sink, int* out) {
        if (choice == default_choice) {
            *out = listed(sink ? default_sink_ : default_source_, sink) ? kSideDefault : kSideClosed;
            return true;
        }
        if (choice < 0 || static_cast<std::size_t>(choice) >= devices_.size()) return false;
        const Device& d = devices_[static_cast<std::size_t>(choice)];
        if (!d.present || d.sink != sink) return false;
        *out = choice;
        return true;
    };
    SoundSides planned;
    if (!side(capture, -1, false, &planned.capture) || !side(playback, -2, true, &planned.playback))
        return kEInvalidArg;
    *sides = planned;
    return kSuccess;
}

bool PulseBackend::device_names(const SoundSides& sides, std::optional<std::string>* source,
                                std::optional<std::string>* sink) const {
    std::lock_guard devices_lock(devices_mutex_);
    auto name = [this](int side, std::optional<std::string>* out) {
        if (side < 0) return true;
        if (static_cast<std::size_t>(side) >= devices_.size() || !devices_[side].present) return false;
        *out = devices_[side].pulse_name;
        return true;
    };
    if (name(sides.capture, source) && name(sides.playback, sink)) return true;
    LOG_WARN(kLogTarget, "opening sound devices {}/{} failed: the device has gone", sides.capture, sides.playback);
    return false;
}

std::unique_ptr<PulseStream> PulseBackend::open_locked(const SoundSides& sides, const StreamWiring& wiring) {
    // A named device by its server's name; the default one by none, so
    // that the stream follows the server's default.
    std::optional<std::string> source, sink;
    if (!device_names(sides, &source, &sink)) return nullptr;
    // A server that restarted is connected to again; the stream waits for
    // the connection without anyone waiting on it.
    if (!connect_context_locked()) {
        LOG_WARN(kLogTarget, "opening sound devices {}/{} failed: the PulseAudio server does not answer", sides.capture,
                 sides.playback);
        return nullptr;
    }
    auto stream = std::make_unique<PulseStream>(*this, wiring, sides.capture != kSideClosed, std::move(source),
                                                sides.playback != kSideClosed, std::move(sink));
    if (!stream->begin_locked()) {
        LOG_WARN(kLogTarget, "opening sound devices {}/{} failed", sides.capture, sides.playback);
        return nullptr;
    }
    return stream;
}

std::unique_ptr<SoundStream> PulseBackend::open(const SoundSides& sides, const StreamWiring& wiring, Status* status) {
    LoopLock lock(loop_);
    auto stream = open_locked(sides, wiring);
    *status = stream ? kSuccess : kEUnknown;
    return stream;
}

Status PulseBackend::try_open(const SoundSides& sides, const StreamWiring& wiring) {
    LoopLock lock(loop_);
    if (quiet_locked()) {
        // Not waited on again so soon: the choice holds if it names devices
        // known, and the call's stream finds out whether the server makes them.
        std::optional<std::string> source, sink;
        return device_names(sides, &source, &sink) ? kSuccess : kEUnknown;
    }
    auto stream = open_locked(sides, wiring);
    if (!stream) return kEUnknown;
    // The stream's own bound ends the wait; this one is only a backstop.
    wait_locked([&stream] { return stream->settled_locked(); }, 2 * kRequestTimeoutMs);
    return stream->usable_locked() ? kSuccess : kEUnknown;
}

}  // namespace media
