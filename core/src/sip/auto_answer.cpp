#include "sip/auto_answer.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "common/log.h"
#include "database/settings_table.h"
#include "sip/calls.h"

namespace sip {
namespace {

// Longer waits are as good as never; the cap keeps the clock arithmetic sound.
constexpr std::uint64_t kLongestWaitSecs = 100'000'000;
// More calls than the stack ever holds.
constexpr unsigned kCallsListed = 64;

// Whether any call but this one is up: placed, ringing or talking. A call
// ringing beside it counts too, as answering both would open the
// microphone to two callers at once.
bool other_call_up(Engine& engine, int stack_call_id) {
    auto& st = engine.stack();
    const auto ids = st.list_calls(kCallsListed);
    if (!ids) return true;  // unknown: the user decides
    for (int id : *ids) {
        if (id == stack_call_id) continue;
        const auto info = st.call_info(id);
        if (info && info->state != sipstack::InviteState::Disconnected && info->state != sipstack::InviteState::Null)
            return true;
    }
    return false;
}

}  // namespace

std::optional<HeaderAnswer> header_answer(Engine& engine, int stack_call_id, const sipstack::CallInfo& info) {
    if (!info.answer_after) return std::nullopt;
    const std::string mode = read_setting_text(database::keys::kNotifAnswerByHeader, engine.store());
    if (mode != "idle" && mode != "always") {
        LOG_INFO(kEngineTarget, "call {} asks to be answered automatically; answering by header is off", stack_call_id);
        return std::nullopt;
    }
    if (!info.from_proven_pbx) {
        LOG_INFO(kEngineTarget,
                 "call {} asks to be answered automatically but did not come over a connection from its account's PBX; "
                 "it rings for the user",
                 stack_call_id);
        return std::nullopt;
    }
    const bool only_when_alone = mode != "always";
    if (only_when_alone && other_call_up(engine, stack_call_id)) {
        LOG_INFO(kEngineTarget, "call {} asks to be answered automatically while another call is up; it rings for the user",
                 stack_call_id);
        return std::nullopt;
    }
    return HeaderAnswer{*info.answer_after, only_when_alone};
}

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

void auto_answer_due_call(Engine& engine, int stack_call_id, const std::string& sip_call_id, bool only_when_alone) {
    auto& st = engine.stack();
    const auto info = st.call_info(stack_call_id);
    if (!info) return;
    if (info->call_id != sip_call_id) return;  // the id went to a newer call
    if (info->state != sipstack::InviteState::Incoming && info->state != sipstack::InviteState::Early) return;
    if (only_when_alone && other_call_up(engine, stack_call_id)) {
        LOG_INFO(kEngineTarget, "auto-answer: another call came up while call {} waited; it rings for the user",
                 stack_call_id);
        return;
    }
    if (auto s = answer_or_end(engine, stack_call_id); s != sipstack::kSuccess)
        LOG_WARN(kEngineTarget, orl::contract::kAutoAnswerFailed, s);
}

bool start_auto_answer(Engine& engine, std::uint64_t delay_secs, int stack_call_id, std::string sip_call_id,
                       bool only_when_alone) {
    const auto wait = std::chrono::seconds(std::min(delay_secs, kLongestWaitSecs));
    const auto due = [&engine, stack_call_id, sip_call_id = std::move(sip_call_id), only_when_alone] {
        auto_answer_due_call(engine, stack_call_id, sip_call_id, only_when_alone);
    };
    return engine.stack().start_timer(wait, due) == sipstack::kSuccess;
}

}  // namespace sip
