#pragma once
// The one place the commands look the process's engine up: each command
// that needs it asks here and hands it down, so nothing below the command
// boundary reaches for the process's engine itself.

#include <type_traits>

#include "common/result.h"
#include "sip/engine.h"

namespace commands {

// The process's engine; without one, `missing` (by default NotInitialized).
inline orl::Result<sip::Engine*> process_engine(orl::Error missing = sip::SipError::not_initialized()) {
    if (sip::Engine* e = sip::engine()) return e;
    return missing;
}

// The process's engine, or null for a command that answers without one.
inline sip::Engine* engine_if_made() { return sip::engine(); }

// Runs `operation(engine)` on the process's engine; its error without one.
template <class Operation>
std::invoke_result_t<Operation, sip::Engine&> on_engine(Operation operation) {
    auto e = process_engine();
    if (!e) return e.error();
    return operation(**e);
}

}  // namespace commands
