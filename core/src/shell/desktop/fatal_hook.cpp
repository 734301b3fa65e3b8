#include "shell/desktop/fatal_hook.h"

#include <exception>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "shell/crash_report.h"

namespace desktop {

namespace {

std::filesystem::path g_spool;
std::terminate_handler g_previous = nullptr;
thread_local std::string t_location;

// Carries the location of report_fatal to the hook.
struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void fatal_error_hook() {
    std::string message = shell::kNonStringFailure;
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    const std::string location = t_location.empty() ? std::string("unknown:0") : t_location;
    shell::spool_crash_event(g_spool, shell::crash_properties(message, location));
    if (g_previous) g_previous();
    std::abort();
}

}  // namespace

void install_fatal_hook(const std::filesystem::path& spool) {
    g_spool = spool;
    g_previous = std::set_terminate(fatal_error_hook);
}

void report_fatal(std::string_view message, std::source_location where) {
    t_location = fmt::format("{}:{}", where.file_name(), where.line());
    try {
        throw FatalError(std::string(message));
    } catch (...) {
        std::terminate();
    }
}

}  // namespace desktop
