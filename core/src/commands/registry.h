#pragma once

#include "api/command_surface.h"
#include "shell/analytics.h"
#include "update/config.h"

namespace commands {

// Registers every command of the program on the surface. Each area adds its
// own register_* function here. `updater` is the update service the
// updater commands ask, as the host configured it; `analytics` is the
// host's client, which outlives the surface.
void register_all(api::CommandSurface& surface, const update::UpdaterConfig& updater,
                  const shell::AnalyticsClient& analytics);

void register_log_commands(api::CommandSurface& surface);
void register_softkey_commands(api::CommandSurface& surface);
void register_settings_commands(api::CommandSurface& surface);
void register_account_commands(api::CommandSurface& surface);
void register_security_commands(api::CommandSurface& surface);
void register_transcription_commands(api::CommandSurface& surface);
void register_recording_commands(api::CommandSurface& surface);
void register_diagnostics_commands(api::CommandSurface& surface);
void register_webhook_commands(api::CommandSurface& surface);
void register_contact_commands(api::CommandSurface& surface);
void register_history_commands(api::CommandSurface& surface);
void register_shell_commands(api::CommandSurface& surface);
void register_sip_commands(api::CommandSurface& surface);
void register_call_commands(api::CommandSurface& surface);
void register_audio_commands(api::CommandSurface& surface);
void register_presence_commands(api::CommandSurface& surface);
void register_agent_commands(api::CommandSurface& surface);
void register_provisioning_commands(api::CommandSurface& surface);
void register_telemetry_commands(api::CommandSurface& surface, const shell::AnalyticsClient& analytics);
void register_updater_commands(api::CommandSurface& surface, const update::UpdaterConfig& updater);

}  // namespace commands
