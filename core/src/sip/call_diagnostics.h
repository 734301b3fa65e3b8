#pragma once
// The diagnostics bundle's view of the calls: their ids, the stack's dump of
// each and its stream statistics.

namespace sip {

// Points the process's diagnostics sources at the process's engine.
void install_call_diagnostics();

}  // namespace sip
