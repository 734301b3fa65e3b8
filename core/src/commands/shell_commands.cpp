#include "api/command_records.h"
#include "commands/registry.h"
#include "shell/manifest.h"
#include "shell/window_settings.h"

namespace commands {

void register_shell_commands(api::CommandSurface& surface) {
    surface.add_sync("set_minimize_to_tray", {"enabled"}, [](bool enabled) -> orl::Status {
        shell::set_minimize_to_tray(enabled);
        return {};
    });
    surface.add_sync("telemetry_get_system_info", {}, []() -> orl::Result<api::SystemInfo> {
        return api::SystemInfo{shell::manifest::kOs, shell::manifest::build_arch(), shell::manifest::kVersion};
    });
    // This build has no video, so it knows of no camera.
    surface.add_sync("video_get_cameras", {}, []() -> orl::Result<api::OJson> { return api::OJson::array(); })
        .returns("never[]");
}

}  // namespace commands
