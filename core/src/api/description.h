#pragma once
// The machine-readable description of the command surface: every command
// with its kind, argument keys and types and result type, every event with
// its payload type, and the records they carry, all as TypeScript names.
// The interface's typed bindings are generated from it, and a test holds
// the committed copy to what the program registers.

#include <string>

#include "api/command_surface.h"

namespace api {

OJson describe(const CommandSurface& surface);

// The TypeScript module of typed `invoke` and `listen` signatures for a
// description.
std::string typescript_bindings(const Json& description);

}  // namespace api
