// The engine's commands of start-up, registration and the SIP trace.

#include "api/engine_records.h"
#include "api/store_records.h"
#include "commands/registry.h"
#include "sip/accounts.h"
#include "sip/engine.h"
#include "sip/trace.h"

namespace commands {

void register_sip_commands(api::CommandSurface& surface) {
    surface.add_sync("sip_initialize", {}, [](const api::CommandContext&) { return sip::start_stack(); });
    surface.add_sync("sip_register", {"account"},
                     [](database::AccountConfig account) { return sip::add_account(std::move(account)); });
    surface.add_sync("sip_unregister", {"accountId"},
                     [](std::string account_id) { return sip::remove_account(account_id); });
    surface.add_sync("sip_force_reregister", {"accountId"},
                     [](std::string account_id) { return sip::force_reregister(account_id); });
    surface.add_sync("sip_get_trace_buffer", {},
                     []() -> orl::Result<std::vector<sip::SipTraceEntry>> { return sip::settled_trace_snapshot(); });
    surface.add_sync("sip_clear_trace_buffer", {}, []() -> orl::Status {
        sip::clear_settled_trace_buffer();
        return {};
    });
}

}  // namespace commands
