#include "shell/desktop/paced_delivery.h"

#include <utility>

#include "shell/desktop/desktop_app.h"

namespace desktop {

namespace {

// A step of the call screen's meter (AudioLevelMeter.tsx).
constexpr guint kStepMs = 1000 / 15;

}  // namespace

bool delivered_in_steps(std::string_view event) { return event == "sip:audio_level"; }

PacedDelivery::PacedDelivery(WebKitWebView* view) : view_(view) {}

PacedDelivery::~PacedDelivery() {
    if (step_source_) g_source_remove(step_source_);
}

void PacedDelivery::add(const std::string& event, std::string payload_json, std::shared_ptr<void> delivery) {
    if (!step_source_) {
        // Nothing delivered lately: this one goes at once, and the step begins.
        deliver_event(view_, event, payload_json, std::move(delivery));
        step_source_ = g_timeout_add(kStepMs, &PacedDelivery::on_step, this);
        return;
    }
    if (waiting_.empty() || waiting_.back().event != event) waiting_.push_back(Waiting{event, {}, {}});
    waiting_.back().payloads.push_back(std::move(payload_json));
    if (delivery) waiting_.back().deliveries.push_back(std::move(delivery));
}

void PacedDelivery::drop() { waiting_.clear(); }

gboolean PacedDelivery::on_step(gpointer data) {
    auto* self = static_cast<PacedDelivery*>(data);
    if (self->waiting_.empty()) {
        self->step_source_ = 0;
        return G_SOURCE_REMOVE;
    }
    self->deliver_waiting();
    return G_SOURCE_CONTINUE;
}

void PacedDelivery::deliver_waiting() {
    std::vector<Waiting> waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& batch : waiting) {
        std::shared_ptr<void> kept;
        if (!batch.deliveries.empty())
            kept = std::make_shared<std::vector<std::shared_ptr<void>>>(std::move(batch.deliveries));
        deliver_events(view_, batch.event, batch.payloads, std::move(kept));
    }
}

}  // namespace desktop
