/*
 * Fills the command surface by calling each area's registration function once. A new area needs
 * its call here as well as its declaration in the header, or its commands never reach the surface.
 */
#include "commands/registry.h"

namespace commands {

void register_all(api::CommandSurface& surface, const update::UpdaterConfig& updater,
                  const shell::AnalyticsClient& analytics) {
    register_log_commands(surface);
    register_softkey_commands(surface);
    register_settings_commands(surface);
    register_account_commands(surface);
    register_security_commands(surface);
    register_transcription_commands(surface);
    register_recording_commands(surface);
    register_diagnostics_commands(surface);
    register_webhook_commands(surface);
    register_contact_commands(surface);
    register_history_commands(surface);
    register_shell_commands(surface);
    register_sip_commands(surface);
    register_call_commands(surface);
    register_audio_commands(surface);
    register_presence_commands(surface);
    register_agent_commands(surface);
    register_provisioning_commands(surface);
    // These last two areas also take an object from the host, passed by reference.
    register_telemetry_commands(surface, analytics);
    register_updater_commands(surface, updater);
}

}  // namespace commands
