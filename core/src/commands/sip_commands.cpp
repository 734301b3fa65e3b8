// The engine's commands of start-up, registration and the SIP trace.

#include "api/engine_records.h"
#include "api/store_records.h"
#include "commands/engine_lookup.h"
#include "commands/registry.h"
#include "database/account_operations.h"
#include "sip/accounts.h"
#include "sip/engine.h"
#include "sip/trace.h"

namespace commands {

void register_sip_commands(api::CommandSurface& surface) {
    surface.add_sync("sip_initialize", {}, [](const api::CommandContext&) {
        return on_engine([](sip::Engine& e) { return sip::start_stack(e); });
    });
    surface.add_sync("sip_register", {"account"}, [](database::AccountConfig account) -> orl::Status {
        // A refused account is answered as refused even before the engine exists.
        if (auto checked = database::check_account_config(account); !checked) return checked;
        return on_engine([&](sip::Engine& e) { return sip::add_account(e, std::move(account)); });
    });
    surface.add_sync("sip_unregister", {"accountId"}, [](std::string account_id) {
        return on_engine([&](sip::Engine& e) { return sip::remove_account(e, account_id); });
    });
    surface.add_sync("sip_force_reregister", {"accountId"}, [](std::string account_id) {
        return on_engine([&](sip::Engine& e) { return sip::force_reregister(e, account_id); });
    });
    // Without an engine nothing was traced: the ring is empty.
    surface.add_sync("sip_get_trace_buffer", {}, []() -> orl::Result<std::vector<sip::SipTraceEntry>> {
        sip::Engine* e = engine_if_made();
        return e ? sip::settled_trace_snapshot(*e) : std::vector<sip::SipTraceEntry>{};
    });
    surface.add_sync("sip_clear_trace_buffer", {}, []() -> orl::Status {
        if (sip::Engine* e = engine_if_made()) sip::clear_settled_trace_buffer(*e);
        return {};
    });
}

}  // namespace commands
