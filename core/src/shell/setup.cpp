#include "shell/setup.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "database/database.h"
#include "shell/paths.h"

namespace shell {

orl::Status setup_core(const AppHandlePtr& app, sip::EngineOptions engine) {
    auto data_dir = resolve_app_data_dir();
    if (!data_dir) return orl::make_error(fmt::format("app data dir: {}", data_dir.message()));
    // A failure to create the folder shows up as the database failing to open.
    (void)create_private_dir(*data_dir);
    if (auto opened = database::init(*data_dir / "orlentic.db"); !opened)
        return orl::make_error(fmt::format("database init: {}", opened.message()));
    if (auto failed = sip::create_engine(app, std::move(engine)))
        return orl::make_error(fmt::format("pjsip init: {}", failed->debug()));
    return {};
}

void run_exit_handling() { sip::shutdown_engine(); }

void fatal_stop(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalExitStatus);
}

}  // namespace shell
