#include "shell/desktop/paced_delivery.h"

#include <utility>

#include "api/envelope.h"

namespace desktop {

namespace {

// A step of the call screen's meter (AudioLevelMeter.tsx).
constexpr guint kStepMs = 1000 / 15;
// The meter moves 0.45 of the way to each level; after this many equal ones
// it stands within 0.55^16 (under 1e-4) of it, finer than it draws.
constexpr int kSettledRun = 16;
// Calls whose runs are kept; past it they start over, which only holds
// nothing until each has had a run again.
constexpr std::size_t kMaxRuns = 64;

}  // namespace

bool delivered_in_steps(std::string_view event) { return event == "sip:audio_level"; }

PacedDelivery::PacedDelivery(Deliver deliver, guint hold_ms) : deliver_(std::move(deliver)), hold_ms_(hold_ms) {}

PacedDelivery::~PacedDelivery() {
    if (source_) g_source_remove(source_);
}

bool PacedDelivery::settled(const std::string& event, const nlohmann::ordered_json& payload) {
    if (event != "sip:audio_level" || !payload.is_object()) return false;
    const auto id = payload.find("callId");
    const auto outgoing = payload.find("outgoing");
    const auto incoming = payload.find("incoming");
    if (id == payload.end() || !id->is_string() || outgoing == payload.end() || incoming == payload.end())
        return false;
    const auto& key = id->get_ref<const std::string&>();
    if (runs_.size() >= kMaxRuns && !runs_.count(key)) runs_.clear();
    Run& run = runs_[key];
    if (run.length > 0 && run.outgoing == *outgoing && run.incoming == *incoming) {
        if (run.length <= kSettledRun) ++run.length;
    } else {
        run = Run{*outgoing, *incoming, 1};
    }
    return run.length > kSettledRun;
}

bool PacedDelivery::add(const std::string& event, nlohmann::ordered_json payload, std::shared_ptr<void> delivery) {
    std::lock_guard lock(mutex_);
    const bool still = settled(event, payload);
    waiting_.push_back(Waiting{event, std::move(payload), std::move(delivery)});
    if (!still) ++changing_waiting_;
    if (pace_ == Pace::resting || (pace_ == Pace::holding && !still)) {
        pace_ = Pace::waking;
        return true;
    }
    return false;
}

void PacedDelivery::forget_levels() {
    std::lock_guard lock(mutex_);
    runs_.clear();
}

void PacedDelivery::begin() {
    {
        std::lock_guard lock(mutex_);
        if (pace_ == Pace::stepping) return;
        pace_ = Pace::stepping;
    }
    if (source_) g_source_remove(source_);  // the hold's
    deliver_waiting();
    source_ = g_timeout_add(kStepMs, &PacedDelivery::on_step, this);
}

gboolean PacedDelivery::on_step(gpointer data) {
    auto* self = static_cast<PacedDelivery*>(data);
    {
        std::lock_guard lock(self->mutex_);
        if (self->waiting_.empty()) {
            // At rest: the next event wakes the UI thread again.
            self->pace_ = Pace::resting;
            self->source_ = 0;
            return G_SOURCE_REMOVE;
        }
        if (self->changing_waiting_ == 0) {
            // Only levels the meters already show: they wait for the hold,
            // unless one that differs comes first.
            self->pace_ = Pace::holding;
            self->source_ = g_timeout_add(self->hold_ms_, &PacedDelivery::on_hold, self);
            return G_SOURCE_REMOVE;
        }
    }
    self->deliver_waiting();
    return G_SOURCE_CONTINUE;
}

gboolean PacedDelivery::on_hold(gpointer data) {
    auto* self = static_cast<PacedDelivery*>(data);
    {
        std::lock_guard lock(self->mutex_);
        if (self->pace_ != Pace::holding) {
            // A level that differs came: the begin on its way delivers.
            self->source_ = 0;
            return G_SOURCE_REMOVE;
        }
        if (self->waiting_.empty()) {
            self->pace_ = Pace::resting;
            self->source_ = 0;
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
        changing_waiting_ = 0;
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
