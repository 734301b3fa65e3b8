#include "common/fatal_stop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orl {
namespace {

std::atomic<FatalHook> g_hook{nullptr};
thread_local bool t_reporting = false;

}  // namespace

FatalHook set_fatal_hook(FatalHook hook) { return g_hook.exchange(hook); }

void report_fatal(std::string_view message, std::string_view location) {
    FatalHook hook = g_hook.load();
    if (!hook || t_reporting) return;
    t_reporting = true;
    hook(message, location);
    t_reporting = false;
}

std::string location_text(const std::source_location& where) {
    // The build maps the source folder away; a compiler cache that hands the
    // compiler paths relative to the build folder leaves "../" in front instead.
    std::string_view file = where.file_name();
    while (file.starts_with("../")) file.remove_prefix(3);
    return std::string(file) + ":" + std::to_string(where.line());
}

void fatal_stop(const std::string& text, std::source_location where) {
    report_fatal(text, location_text(where));
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalExitStatus);
}

}  // namespace orl
