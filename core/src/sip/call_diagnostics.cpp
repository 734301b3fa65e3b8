#include "sip/call_diagnostics.h"

#include "sip/calls.h"

namespace sip {

std::vector<std::string> live_call_ids(Engine& engine) {
    return engine.calls().call_ids();
}

orl::Result<std::string> call_dump_text(Engine& engine, const std::string& call_id) {
    auto stack_id = lookup_call(engine, call_id);
    if (!stack_id) return stack_id.error();
    auto text = engine.stack().describe_call(*stack_id, true);
    if (!text) return orl::Error(SipError::native(text.error().status));
    return std::move(*text);
}

}  // namespace sip
