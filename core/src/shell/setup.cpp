#include "shell/setup.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "database/database.h"
#include "shell/paths.h"

namespace shell {

orl::Status setup_core(const AppHandlePtr& app) {
    (void)app;
    auto data_dir = resolve_app_data_dir();
    if (!data_dir) return orl::make_error(fmt::format("app data dir: {}", data_dir.message()));
    // A failure to create the folder shows up as the database failing to open.
    (void)create_private_dir(*data_dir);
    if (auto opened = database::init(*data_dir / "orlentic.db"); !opened)
        return orl::make_error(fmt::format("database init: {}", opened.message()));
    return {};
}

void run_exit_handling() {}

void fatal_stop(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalExitStatus);
}

}  // namespace shell
