#pragma once
// The fatal-error hook: an exception that escapes to the runtime (or a
// call of report_fatal) writes the crash event to the spool, which the
// analytics client sends at the next start, then the previous handler runs.

#include <filesystem>
#include <source_location>
#include <string_view>

namespace desktop {

void install_fatal_hook(const std::filesystem::path& spool);

// Ends the process through the hook, recording where it was called.
[[noreturn]] void report_fatal(std::string_view message,
                               std::source_location where = std::source_location::current());

}  // namespace desktop
