#pragma once
// Call records: the engine's own callId per call, and the lookups every call
// command and callback goes through.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "sip/engine.h"

namespace sip {

// Makes the record (or returns the callId of the record already holding this
// stack call id) and returns its callId. Without an engine: a fresh callId.
std::string create_call_record(std::int32_t pj_call_id, const std::string& direction, const std::string& remote_number,
                               std::optional<std::string> remote_name, std::optional<std::string> account_id);
std::string create_call_record(Engine& engine, std::int32_t pj_call_id, const std::string& direction,
                               const std::string& remote_number, std::optional<std::string> remote_name,
                               std::optional<std::string> account_id);

// The stack's call id of the record; "engine not initialized" or "call {} not found".
orl::Result<std::int32_t> lookup_call(const std::string& call_id);
orl::Result<std::int32_t> lookup_call(Engine& engine, const std::string& call_id);

std::optional<std::string> find_call_by_pj_id(std::int32_t pj_call_id);
std::optional<std::string> find_call_by_pj_id(Engine& engine, std::int32_t pj_call_id);

// Whole seconds since 1970 in decimal text; "0" before it.
std::string epoch_seconds_text();

}  // namespace sip
