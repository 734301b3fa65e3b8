#include "sip/audio_level_poller.h"

#include <atomic>
#include <chrono>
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
constexpr auto kIdleInterval = std::chrono::milliseconds(250);

std::atomic<bool> g_poller_started{false};  // POLLER_STARTED

void poller_loop() {
    bool registered = false;
    for (;;) {
        std::size_t calls = 0;
        if (Engine* e = engine()) {
            if (!registered) {
                if (auto s = e->stack().thread_register("audio_lvl"); s != sipstack::kSuccess) {
                    LOG_WARN(kEngineTarget, "audio-level poller: pj_thread_register failed ({})", s);
                    return;
                }
                registered = true;
            }
            calls = poll_audio_levels(*e);
        }
        std::this_thread::sleep_for(calls > 0 ? kBusyInterval : kIdleInterval);
    }
}

}  // namespace

std::size_t poll_audio_levels(Engine& engine) {
    const auto calls = engine.calls().stack_calls();
    auto& st = engine.stack();
    for (const auto& [call_id, pj_call_id] : calls) {
        sipstack::CallInfo info;
        if (st.call_get_info(pj_call_id, &info) != sipstack::kSuccess || info.conf_slot <= 0) continue;
        unsigned to_peer = 0, from_peer = 0;
        if (st.conf_get_signal_level(info.conf_slot, &to_peer, &from_peer) != sipstack::kSuccess) continue;
        // A call that ended meanwhile is not reported, nor a newer one under its recycled stack id.
        if (engine.calls().stack_id_of(call_id) != pj_call_id) continue;
        engine.emit(AudioLevel{call_id, to_peer, from_peer});
    }
    return calls.size();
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
