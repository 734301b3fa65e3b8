#pragma once
// The diagnostics bundle's view of the calls: their ids and the stack's dump
// of each.

#include <string>
#include <vector>

#include "common/result.h"
#include "sip/engine.h"

namespace sip {

// The callIds of the engine's live calls, in no particular order.
std::vector<std::string> live_call_ids(Engine& engine);

// The stack's dump of one call, its media and statistics included.
orl::Result<std::string> call_dump_text(Engine& engine, const std::string& call_id);

}  // namespace sip
