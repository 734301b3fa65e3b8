#pragma once
// Every record that crosses the command boundary, with its codec, and the
// TypeScript declarations of them all.

#include <string>

#include "api/agent_records.h"
#include "api/command_records.h"
#include "api/engine_records.h"
#include "api/provisioning_records.h"
#include "api/store_records.h"

namespace api {

// One `export interface` per record, in a fixed order, each followed by a
// blank line.
std::string record_ts_declarations();

}  // namespace api
