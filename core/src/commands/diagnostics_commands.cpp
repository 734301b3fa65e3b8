/*
 * Registers the two bundle commands: a save gathers its sources from the process's engine when it
 * is called, while the default path needs the application that the command's context carries.
 */
#include <string>

#include "api/command_records.h"
#include "commands/diagnostics_bundle.h"
#include "commands/registry.h"

namespace commands {

void register_diagnostics_commands(api::CommandSurface& surface) {
    surface.add_sync("diag_save_bundle", {"path"}, [](std::string path) {
        return diag_save_bundle(path, engine_diagnostics_sources());
    });
    surface.add_sync("diag_default_bundle_path", {}, [](const api::CommandContext& ctx) -> orl::Result<std::string> {
        if (!ctx.app) return orl::make_error("home dir unavailable: no application");
        return diag_default_bundle_path(*ctx.app);
    });
}

}  // namespace commands
