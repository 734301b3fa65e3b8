#include <string>

#include "commands/registry.h"
#include "sip/diagnostics_bundle.h"

namespace commands {

void register_diagnostics_commands(api::CommandSurface& surface) {
    surface.add_sync("diag_save_bundle", {"path"}, [](std::string path) -> orl::Result<api::OJson> {
        auto result = sip::diag_save_bundle(path, sip::diagnostics_sources());
        if (!result) return result.error();
        return sip::to_json(*result);
    });
    surface.add_sync("diag_default_bundle_path", {}, [](const api::CommandContext& ctx) -> orl::Result<api::OJson> {
        if (!ctx.app) return orl::make_error("home dir unavailable: no application");
        auto path = sip::diag_default_bundle_path(*ctx.app);
        if (!path) return path.error();
        return api::OJson(*path);
    });
}

}  // namespace commands
