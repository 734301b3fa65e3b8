#pragma once
// The events a page draws in steps (the call screen's level meter, 15 a
// second) reach it in steps too. The emitting thread only puts an event in
// the waiting line; one that comes while the line rests wakes the UI thread,
// which delivers it at once and begins stepping; while the steps run, what
// comes waits for the next step without waking anything, and goes with the
// others that came meanwhile in one call into each page that listens. So
// the UI thread wakes once a step, not once a level, and the page runs one
// script call a step. Every event still reaches the pages, in order; the
// steps end once one finds nothing waiting.
//
// A call whose level has stood long enough for the meter to show it (the
// meter smooths, so a run of equal levels has settled it) sends levels that
// change nothing on screen: while only such levels wait, the steps slow to
// a hold, which delivers them together once a second. A level that differs
// ends the hold at once.

#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace desktop {

// Whether the pages take `event` in steps rather than one call apiece.
bool delivered_in_steps(std::string_view event);

class PacedDelivery {
public:
    // `deliver` hands one event's payloads (JSON texts, in order) to the
    // pages, on the UI thread; `kept` is to be held until their script ran.
    using Deliver = std::function<void(const std::string& event, const std::vector<std::string>& payloads,
                                       std::shared_ptr<void> kept)>;
    // `hold_ms`: how long levels that change nothing may wait.
    explicit PacedDelivery(Deliver deliver, guint hold_ms = 1000);
    // UI thread.
    ~PacedDelivery();
    PacedDelivery(const PacedDelivery&) = delete;
    PacedDelivery& operator=(const PacedDelivery&) = delete;

    // Any thread. True when the UI thread is to be woken: the caller then
    // has it call `begin` (once; later events wait for it).
    [[nodiscard]] bool add(const std::string& event, nlohmann::ordered_json payload, std::shared_ptr<void> delivery);
    // UI thread: delivers what waits and steps on until nothing does.
    void begin();
    // Any thread: a page that starts listening has a meter that has settled
    // on nothing yet, so no level is held until it has seen a run again.
    void forget_levels();

private:
    static gboolean on_step(gpointer self);
    static gboolean on_hold(gpointer self);
    void deliver_waiting();
    // Under mutex_: whether the level changes nothing the meter shows.
    bool settled(const std::string& event, const nlohmann::ordered_json& payload);

    struct Waiting {
        std::string event;
        nlohmann::ordered_json payload;
        std::shared_ptr<void> delivery;
    };
    struct Run {
        nlohmann::ordered_json outgoing;
        nlohmann::ordered_json incoming;
        int length = 0;
    };
    enum class Pace { resting, waking, stepping, holding };
    Deliver deliver_;
    const guint hold_ms_;
    std::mutex mutex_;
    std::vector<Waiting> waiting_;     // under mutex_
    std::size_t changing_waiting_ = 0;  // under mutex_: those of waiting_ a meter would show
    std::map<std::string, Run> runs_;  // under mutex_: each call's latest run of equal levels
    Pace pace_ = Pace::resting;        // under mutex_
    guint source_ = 0;                 // UI thread: the step's or the hold's timer
};

}  // namespace desktop
