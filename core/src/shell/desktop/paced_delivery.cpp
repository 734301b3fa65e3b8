#include "shell/desktop/paced_delivery.h"

#include <utility>

#include "api/envelope.h"

namespace desktop {

namespace {

// A step of the call screen's meter (AudioLevelMeter.tsx).
constexpr guint kStepMs = 1000 / 15;

}  // namespace

bool delivered_in_steps(std::string_view event) { return event == "sip:audio_level"; }

PacedDelivery::PacedDelivery(Deliver deliver) : deliver_(std::move(deliver)) {}

PacedDelivery::~PacedDelivery() {
    if (step_source_) g_source_remove(step_source_);
}

bool PacedDelivery::add(const std::string& event, nlohmann::ordered_json payload, std::shared_ptr<void> delivery) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(Waiting{event, std::move(payload), std::move(delivery)});
    if (awake_) return false;
    awake_ = true;
    return true;
}

void PacedDelivery::begin() {
    if (step_source_) return;
    deliver_waiting();
    step_source_ = g_timeout_add(kStepMs, &PacedDelivery::on_step, this);
}

gboolean PacedDelivery::on_step(gpointer data) {
    auto* self = static_cast<PacedDelivery*>(data);
    {
        std::lock_guard lock(self->mutex_);
        if (self->waiting_.empty()) {
            // At rest: the next event wakes the UI thread again.
            self->awake_ = false;
            self->step_source_ = 0;
            return G_SOURCE_REMOVE;
        }
    }
    self->deliver_waiting();
    return G_SOURCE_CONTINUE;
}

void PacedDelivery::deliver_waiting() {
    std::vector<Waiting> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(waiting_);
    }
    // One call per run of the same event, in the order they came.
    for (std::size_t first = 0; first < waiting.size();) {
        std::size_t end = first;
        std::vector<std::string> payloads;
        std::vector<std::shared_ptr<void>> deliveries;
        for (; end < waiting.size() && waiting[end].event == waiting[first].event; ++end) {
            payloads.push_back(api::dump_json(waiting[end].payload));
            if (waiting[end].delivery) deliveries.push_back(std::move(waiting[end].delivery));
        }
        std::shared_ptr<void> kept;
        if (!deliveries.empty()) kept = std::make_shared<std::vector<std::shared_ptr<void>>>(std::move(deliveries));
        deliver_(waiting[first].event, payloads, std::move(kept));
        first = end;
    }
}

}  // namespace desktop
