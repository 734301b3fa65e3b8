#include "sip/audio_level_poller.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/fatal_stop.h"
#include "common/log.h"
#include "sip/audio_devices.h"

namespace sip {
namespace {

constexpr auto kBusyInterval = std::chrono::milliseconds(33);
// Without calls the poller sleeps until a call is created; the long look
// now and then only covers a call made some other way.
constexpr auto kIdleLook = std::chrono::seconds(10);

// Answers whether the engine is going.
bool rest_until_a_call(Engine& engine) {
    auto& rest = engine.poller_rest();
    std::unique_lock lock(rest.mutex);
    rest.wake.wait_for(lock, kIdleLook, [&] { return rest.call_created || rest.stopping; });
    rest.call_created = false;
    return rest.stopping;
}

bool stopping(Engine& engine) {
    auto& rest = engine.poller_rest();
    std::lock_guard lock(rest.mutex);
    return rest.stopping;
}

// The slot the call's last media report named, kept with its record; the
// stack is asked (a hop to the SIP thread and back) only for a call whose
// report did not reach its record, such as one still being placed.
int asked_slot(Engine& engine, const std::string& call_id, std::int32_t stack_call_id) {
    if (const auto record = engine.calls().find(call_id);
        record && record->stack_call_id == stack_call_id && record->bridge_port > 0)
        return record->bridge_port;
    const auto info = engine.stack().call_info(stack_call_id);
    return info ? info->bridge_port : -1;
}

}  // namespace

std::size_t AudioLevelPasses::run(Engine& engine) {
    const auto calls = engine.calls().stack_calls();
    auto& st = engine.stack();
    std::map<std::int32_t, KnownSlot> current;
    // The calls without a known slot are asked first: any slot taken since
    // the last pass shows there, and a known call that held it lost its
    // media meanwhile, so it is asked again below.
    std::set<int> taken;
    const auto is_known = [&](const std::string& call_id, std::int32_t stack_call_id) {
        const auto it = known_.find(stack_call_id);
        return it != known_.end() && it->second.call_id == call_id;
    };
    for (const auto& [call_id, stack_call_id] : calls) {
        if (is_known(call_id, stack_call_id)) continue;
        const int slot = asked_slot(engine, call_id, stack_call_id);
        if (slot <= 0) continue;
        current[stack_call_id] = KnownSlot{call_id, slot};
        taken.insert(slot);
    }
    for (const auto& [call_id, stack_call_id] : calls) {
        if (!is_known(call_id, stack_call_id)) continue;
        int slot = known_[stack_call_id].slot;
        if (taken.count(slot)) slot = asked_slot(engine, call_id, stack_call_id);
        if (slot > 0) current[stack_call_id] = KnownSlot{call_id, slot};
    }
    // Nobody shows a meter: the slots are kept, the levels neither read nor sent.
    const bool wanted = engine.listened("sip:audio_level");
    for (const auto& [call_id, stack_call_id] : calls) {
        if (!wanted) break;
        const auto it = current.find(stack_call_id);
        if (it == current.end()) continue;
        const auto levels = st.port_levels(it->second.slot);
        if (!levels) {
            current.erase(it);  // asked again next pass
            continue;
        }
        const unsigned to_peer = levels->to_port, from_peer = levels->from_port;
        // A call that ended meanwhile is not reported, nor a newer one under its recycled stack id.
        if (engine.calls().stack_id_of(call_id) != stack_call_id) continue;
        engine.emit(AudioLevel{call_id, to_peer, from_peer});
    }
    known_ = std::move(current);
    return calls.size();
}

namespace {

void poller_loop(Engine& engine) {
    bool registered = false;
    AudioLevelPasses passes;
    while (!stopping(engine)) {
        if (!registered) {
            if (auto s = engine.stack().register_thread("audio_lvl"); s != sipstack::kSuccess) {
                LOG_WARN(kEngineTarget, orl::contract::kLevelPollerRegistrationFailed, s);
                return;
            }
            registered = true;
        }
        const std::size_t calls = passes.run(engine);
        // A call the stack has not reported yet, or without media so far.
        const bool setting_up = engine.calls().size() > 0;
        if (calls > 0 || setting_up)
            std::this_thread::sleep_for(kBusyInterval);
        else if (rest_until_a_call(engine))
            return;
    }
}

}  // namespace

std::size_t poll_audio_levels(Engine& engine) { return AudioLevelPasses().run(engine); }

void wake_audio_level_poller(Engine& engine) {
    auto& rest = engine.poller_rest();
    {
        std::lock_guard lock(rest.mutex);
        rest.call_created = true;
    }
    rest.wake.notify_one();
}

void start_audio_level_poller(Engine& engine) {
    engine.start_level_poller([&engine] {
        try {
            return std::thread(poller_loop, std::ref(engine));
        } catch (const std::system_error&) {
            orl::fatal_stop("failed to spawn thread");
        }
    });
}

}  // namespace sip
