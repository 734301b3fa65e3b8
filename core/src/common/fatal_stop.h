#pragma once
// The end of the process for a failure it cannot go on from: start-up and
// setup failures, and the few threads without which the program is useless.

#include <string>

namespace orl {

inline constexpr int kFatalExitStatus = 101;

// Writes the text to standard error and ends the process with 101 at once:
// nothing else is run, since the state it would run on is what failed.
[[noreturn]] void fatal_stop(const std::string& text);

}  // namespace orl
