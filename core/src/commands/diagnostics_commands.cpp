#include <string>

#include "commands/registry.h"
#include "sip/diagnostics_bundle.h"

namespace commands {

void register_diagnostics_commands(shell::CommandSurface& surface) {
    surface.add_sync("diag_save_bundle", {"path"}, [](std::string path) -> orl::Result<shell::OJson> {
        auto result = sip::diag_save_bundle(path, sip::diagnostics_sources());
        if (!result) return result.error();
        return sip::to_json(*result);
    });
    surface.add_sync("diag_default_bundle_path", {}, [](const shell::CommandContext& ctx) -> orl::Result<shell::OJson> {
        if (!ctx.app) return orl::make_error("home dir unavailable: no application");
        auto path = sip::diag_default_bundle_path(*ctx.app);
        if (!path) return path.error();
        return shell::OJson(*path);
    });
}

}  // namespace commands
