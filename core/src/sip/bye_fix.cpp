#include "sip/bye_fix.h"

#include "common/log.h"
#include "sip/utf8.h"

namespace sip {

bool on_bye_fix_rx_request(Engine& engine, const sipstack::SipMessage& request) {
    if (!request.cseq_number || request.cseq_method != "BYE") return false;
    const std::string call_id = utf8_lossy(request.call_id);
    if (call_id.empty()) return false;

    auto& st = engine.stack();
    const auto ids = st.list_calls(32);
    if (!ids) return false;
    for (int id : *ids) {
        const auto read = st.call_info(id);
        if (!read) continue;
        const sipstack::CallInfo& info = *read;
        if (info.call_id != request.call_id) continue;
        const bool same_peer = request.transport && *request.transport == info.transport &&
                               request.src_host == info.peer_host && request.src_port == info.peer_port;
        if (!same_peer) return false;
        LOG_WARN(kEngineTarget, orl::contract::kMalformedByeHungUp, call_id, id);
        (void)st.hang_up(id, 0, "");
        return false;
    }
    return false;
}

orl::Status register_bye_fix_module(Engine& engine) {
    sipstack::Module module;
    module.name = "mod-bye-fix";
    module.priority = sipstack::kModulePriorityApplication;
    module.id = -1;
    module.on_rx_request = [&engine](const sipstack::SipMessage& m) { return on_bye_fix_rx_request(engine, m); };
    if (auto s = engine.stack().register_module(module); s != sipstack::kSuccess) return orl::Error(SipError::native(s));
    return {};
}

}  // namespace sip
