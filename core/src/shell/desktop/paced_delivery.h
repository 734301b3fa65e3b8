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

#include <glib.h>

#include <functional>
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
    explicit PacedDelivery(Deliver deliver);
    // UI thread.
    ~PacedDelivery();
    PacedDelivery(const PacedDelivery&) = delete;
    PacedDelivery& operator=(const PacedDelivery&) = delete;

    // Any thread. True when the line was resting: the caller then has the
    // UI thread call `begin` (once; later events wait for it).
    [[nodiscard]] bool add(const std::string& event, nlohmann::ordered_json payload, std::shared_ptr<void> delivery);
    // UI thread: delivers what waits and steps on until nothing does.
    void begin();

private:
    static gboolean on_step(gpointer self);
    void deliver_waiting();

    struct Waiting {
        std::string event;
        nlohmann::ordered_json payload;
        std::shared_ptr<void> delivery;
    };
    Deliver deliver_;
    std::mutex mutex_;
    std::vector<Waiting> waiting_;  // under mutex_
    bool awake_ = false;            // under mutex_: a begin is on its way, or the steps run
    guint step_source_ = 0;         // UI thread
};

}  // namespace desktop
