#include "sip/call_diagnostics.h"

#include <string>
#include <vector>

#include "sip/calls.h"
#include "sip/diagnostics_bundle.h"
#include "sip/engine.h"

namespace sip {

void install_call_diagnostics() {
    auto& sources = diagnostics_sources();
    sources.call_ids = [] {
        std::vector<std::string> ids;
        if (Engine* e = engine()) ids = e->calls().call_ids();
        return ids;
    };
    sources.call_dump = [](const std::string& call_id) -> orl::Result<std::string> {
        Engine* e = engine();
        if (!e) return orl::Error(SipError::not_initialized());
        auto pj = lookup_call(*e, call_id);
        if (!pj) return pj.error();
        std::string text;
        if (auto s = e->stack().call_dump(*pj, true, &text); s != sipstack::kSuccess)
            return orl::Error(SipError::native(s));
        return text;
    };
    sources.call_stats = [](const std::string& call_id) -> orl::Result<nlohmann::ordered_json> {
        Engine* e = engine();
        if (!e) return orl::Error(SipError::not_initialized());
        return get_stream_stats(*e, call_id);
    };
}

}  // namespace sip
