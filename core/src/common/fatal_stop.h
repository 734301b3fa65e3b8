#pragma once
// The end of the process for a failure it cannot go on from: start-up and
// setup failures, a store used before it opened, and the few threads
// without which the program is useless.
//
// The shell reports fatal failures (the crash event) through a hook it
// installs here once setup is done; this layer knows nothing of what the
// hook does, only that it runs on the failing thread before the end.

#include <source_location>
#include <string>
#include <string_view>

namespace orl {

inline constexpr int kFatalExitStatus = 101;

// Gets the failure's message and its place in the source ("file:line").
// Runs on whichever thread fails, possibly on several at once; it must not
// stop the failure itself.
using FatalHook = void (*)(std::string_view message, std::string_view location);

// Installs the hook every later fatal failure runs; answers the one it
// replaces (none at first).
FatalHook set_fatal_hook(FatalHook hook);

// Runs the installed hook, for failures that end the process by another
// road than fatal_stop (an exception nothing caught). A failure inside the
// hook itself does not run it again.
void report_fatal(std::string_view message, std::string_view location);

// "file:line", the file as the build recorded it.
std::string location_text(const std::source_location& where);

// Reports the failure with the place it was called from, writes the text
// to standard error and ends the process with 101 at once: nothing else is
// run, since the state it would run on is what failed.
[[noreturn]] void fatal_stop(const std::string& text, std::source_location where = std::source_location::current());

}  // namespace orl
