#include "sip/audio_level_poller.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/fatal_stop.h"
#include "sip/audio_devices.h"

namespace sip {
namespace {

constexpr auto kBusyInterval = std::chrono::milliseconds(33);
// Without calls the poller sleeps until a call is created; the long look
// now and then only covers a call made some other way.
constexpr auto kIdleLook = std::chrono::seconds(10);

std::atomic<bool> g_poller_started{false};  // POLLER_STARTED

// The poller's rest between calls. Made once and never destroyed, like the
// detached thread that waits on it, so that neither outlives the other.
struct PollerRest {
    std::mutex mutex;
    std::condition_variable wake;
    bool call_created = false;
};

PollerRest& poller_rest() {
    static PollerRest* rest = new PollerRest;
    return *rest;
}

void rest_until_a_call() {
    auto& rest = poller_rest();
    std::unique_lock lock(rest.mutex);
    rest.wake.wait_for(lock, kIdleLook, [&] { return rest.call_created; });
    rest.call_created = false;
}

void poller_loop() {
    bool registered = false;
    for (;;) {
        std::size_t calls = 0;
        bool setting_up = false;  // a call the stack has not reported yet, or without media so far
        if (Engine* e = engine()) {
            if (!registered) {
                if (auto s = e->stack().thread_register("audio_lvl"); s != sipstack::kSuccess) {
                    LOG_WARN(kEngineTarget, orl::contract::kLevelPollerRegistrationFailed, s);
                    return;
                }
                registered = true;
            }
            calls = poll_audio_levels(*e);
            setting_up = e->calls().size() > 0;
        }
        if (calls > 0 || setting_up)
            std::this_thread::sleep_for(kBusyInterval);
        else
            rest_until_a_call();
    }
}

}  // namespace

std::size_t poll_audio_levels(Engine& engine) {
    const auto calls = engine.calls().stack_calls();
    auto& st = engine.stack();
    for (const auto& [call_id, stack_call_id] : calls) {
        sipstack::CallInfo info;
        if (st.call_get_info(stack_call_id, &info) != sipstack::kSuccess || info.conf_slot <= 0) continue;
        unsigned to_peer = 0, from_peer = 0;
        if (st.conf_get_signal_level(info.conf_slot, &to_peer, &from_peer) != sipstack::kSuccess) continue;
        // A call that ended meanwhile is not reported, nor a newer one under its recycled stack id.
        if (engine.calls().stack_id_of(call_id) != stack_call_id) continue;
        engine.emit(AudioLevel{call_id, to_peer, from_peer});
    }
    return calls.size();
}

void wake_audio_level_poller() {
    auto& rest = poller_rest();
    {
        std::lock_guard lock(rest.mutex);
        rest.call_created = true;
    }
    rest.wake.notify_one();
}

void start_audio_level_poller() {
    if (g_poller_started.exchange(true)) return;
    try {
        std::thread(poller_loop).detach();
    } catch (const std::system_error&) {
        orl::fatal_stop("failed to spawn thread");
    }
}

}  // namespace sip
