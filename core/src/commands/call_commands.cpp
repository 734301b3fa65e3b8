// The call commands: placing, answering, ending and steering calls, their
// media figures, and the do-not-disturb and auto-answer switches.

#include <cstdint>
#include <optional>
#include <string>

#include "api/engine_records.h"
#include "commands/engine_lookup.h"
#include "commands/registry.h"
#include "database/input_checks.h"
#include "sip/auto_answer.h"
#include "sip/calls.h"
#include "sip/engine.h"

namespace commands {

void register_call_commands(api::CommandSurface& surface) {
    surface.add_sync("sip_make_call", {"accountId", "destination", "remoteName"},
                     [](std::string account_id, std::string destination,
                        std::optional<std::string> remote_name) -> orl::Result<std::string> {
                         if (auto checked = database::validate_destination(destination); !checked)
                             return checked.error();
                         return on_engine(
                             [&](sip::Engine& e) { return sip::make_call(e, account_id, destination, remote_name); });
                     });
    surface.add_sync("sip_answer_call", {"callId"}, [](std::string call_id) {
        return on_engine([&](sip::Engine& e) { return sip::answer_call(e, call_id); });
    });
    surface.add_sync("sip_hangup_call", {"callId"}, [](std::string call_id) {
        return on_engine([&](sip::Engine& e) { return sip::hangup_call(e, call_id); });
    });
    surface.add_sync("sip_hold_call", {"callId"}, [](std::string call_id) {
        return on_engine([&](sip::Engine& e) { return sip::hold_call(e, call_id); });
    });
    surface.add_sync("sip_unhold_call", {"callId"}, [](std::string call_id) {
        return on_engine([&](sip::Engine& e) { return sip::unhold_call(e, call_id); });
    });
    surface.add_sync("sip_transfer_call", {"callId", "destination"},
                     [](std::string call_id, std::string destination) -> orl::Status {
                         if (auto checked = database::validate_destination(destination); !checked) return checked;
                         return on_engine([&](sip::Engine& e) { return sip::transfer_call(e, call_id, destination); });
                     });
    surface.add_sync("sip_attended_transfer", {"callId", "targetCallId"},
                     [](std::string call_id, std::string target_call_id) {
                         return on_engine(
                             [&](sip::Engine& e) { return sip::attended_transfer(e, call_id, target_call_id); });
                     });
    surface.add_sync("sip_send_dtmf", {"callId", "digits"}, [](std::string call_id, std::string digits) -> orl::Status {
        if (auto checked = database::validate_dtmf(digits); !checked) return checked;
        return on_engine([&](sip::Engine& e) { return sip::send_dtmf(e, call_id, digits); });
    });
    surface.add_sync("sip_mute_call", {"callId", "mute"}, [](std::string call_id, bool mute) {
        return on_engine([&](sip::Engine& e) { return sip::mute_call(e, call_id, mute); });
    });
    surface.add_sync("sip_conference_connect", {"callIdA", "callIdB"}, [](std::string call_a, std::string call_b) {
        return on_engine([&](sip::Engine& e) { return sip::conference_connect(e, call_a, call_b); });
    });
    surface.add_sync("sip_get_stream_stats", {"callId"}, [](std::string call_id) -> orl::Result<sip::StreamStats> {
        return on_engine([&](sip::Engine& e) { return sip::get_stream_stats(e, call_id); });
    });
    surface.add_sync("sip_get_call_info", {"callId"}, [](std::string call_id) -> orl::Result<sip::CallMediaInfo> {
        return on_engine([&](sip::Engine& e) { return sip::get_call_info(e, call_id); });
    });

    surface.add_sync("sip_set_dnd", {"enabled"}, [](bool enabled) {
        return on_engine([&](sip::Engine& e) { return sip::set_dnd(e, enabled); });
    });
    surface.add_sync("sip_get_dnd", {}, []() -> orl::Result<bool> {
        return on_engine([](sip::Engine& e) -> orl::Result<bool> { return sip::dnd_enabled(e); });
    });
    surface.add_sync("set_auto_answer", {"delaySeconds"}, [](std::optional<std::uint64_t> delay) {
        return on_engine([&](sip::Engine& e) { return sip::set_auto_answer_delay(e, delay); });
    });
}

}  // namespace commands
