#include "sip/auto_answer.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "common/log.h"
#include "sip/calls.h"

namespace sip {
namespace {

// Longer waits are as good as never; the cap keeps the clock arithmetic sound.
constexpr std::uint64_t kLongestWaitSecs = 100'000'000;

}  // namespace

orl::Status set_dnd(Engine& engine, bool enabled) {
    engine.dnd().set(enabled);
    LOG_INFO(kEngineTarget, "DND set to {}", enabled ? "true" : "false");
    return {};
}

bool dnd_enabled(Engine& engine) {
    return engine.dnd().get();
}

orl::Status set_auto_answer_delay(Engine& engine, std::optional<std::uint64_t> delay_secs) {
    engine.auto_answer_delay().set(delay_secs);
    LOG_INFO(kEngineTarget, "Auto-answer set to {}s", delay_secs ? fmt::format("Some({})", *delay_secs) : "None");
    return {};
}

void auto_answer_due_call(Engine& engine, int stack_call_id, const std::string& sip_call_id) {
    auto& st = engine.stack();
    const auto info = st.call_info(stack_call_id);
    if (!info) return;
    if (info->call_id != sip_call_id) return;  // the id went to a newer call
    if (info->state != sipstack::InviteState::Incoming && info->state != sipstack::InviteState::Early) return;
    if (auto s = answer_or_end(engine, stack_call_id); s != sipstack::kSuccess)
        LOG_WARN(kEngineTarget, orl::contract::kAutoAnswerFailed, s);
}

bool start_auto_answer(Engine& engine, std::uint64_t delay_secs, int stack_call_id, std::string sip_call_id) {
    const auto wait = std::chrono::seconds(std::min(delay_secs, kLongestWaitSecs));
    const auto due = [&engine, stack_call_id, sip_call_id = std::move(sip_call_id)] {
        auto_answer_due_call(engine, stack_call_id, sip_call_id);
    };
    return engine.stack().start_timer(wait, due) == sipstack::kSuccess;
}

}  // namespace sip
