#include "sip/calls.h"

#include <chrono>

#include "common/uuid.h"

namespace sip {

std::string create_call_record(Engine& engine, std::int32_t pj_call_id, const std::string& direction,
                               const std::string& remote_number, std::optional<std::string> remote_name,
                               std::optional<std::string> account_id) {
    std::lock_guard lock(engine.mutex);
    for (const auto& [call_id, record] : engine.state.active_calls)
        if (record.pj_call_id == pj_call_id) return call_id;
    std::string call_id = orl::new_uuid_v4();
    CallRecord record;
    record.direction = direction;
    record.remote_number = remote_number;
    record.remote_name = std::move(remote_name);
    record.account_id = std::move(account_id);
    record.pj_call_id = pj_call_id;
    record.started_at = epoch_seconds_text();
    engine.state.active_calls.emplace(call_id, std::move(record));
    return call_id;
}

std::string create_call_record(std::int32_t pj_call_id, const std::string& direction, const std::string& remote_number,
                               std::optional<std::string> remote_name, std::optional<std::string> account_id) {
    Engine* e = engine();
    if (!e) return orl::new_uuid_v4();
    return create_call_record(*e, pj_call_id, direction, remote_number, std::move(remote_name), std::move(account_id));
}

orl::Result<std::int32_t> lookup_call(Engine& engine, const std::string& call_id) {
    std::lock_guard lock(engine.mutex);
    auto it = engine.state.active_calls.find(call_id);
    if (it == engine.state.active_calls.end()) return orl::Error(SipError::call_not_found(call_id));
    return it->second.pj_call_id;
}

orl::Result<std::int32_t> lookup_call(const std::string& call_id) {
    Engine* e = engine();
    if (!e) return orl::Error(SipError::not_initialized());
    return lookup_call(*e, call_id);
}

std::optional<std::string> find_call_by_pj_id(Engine& engine, std::int32_t pj_call_id) {
    std::lock_guard lock(engine.mutex);
    for (const auto& [call_id, record] : engine.state.active_calls)
        if (record.pj_call_id == pj_call_id) return call_id;
    return std::nullopt;
}

std::optional<std::string> find_call_by_pj_id(std::int32_t pj_call_id) {
    Engine* e = engine();
    if (!e) return std::nullopt;
    return find_call_by_pj_id(*e, pj_call_id);
}

std::string epoch_seconds_text() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? "0" : std::to_string(seconds);
}

}  // namespace sip
