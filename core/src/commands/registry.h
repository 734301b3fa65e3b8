#pragma once

#include "shell/command_surface.h"

namespace commands {

// Registers every command of the program on the surface. Each area adds its
// own register_* function here.
void register_all(shell::CommandSurface& surface);

void register_log_commands(shell::CommandSurface& surface);
void register_softkey_commands(shell::CommandSurface& surface);
void register_settings_commands(shell::CommandSurface& surface);
void register_account_commands(shell::CommandSurface& surface);
void register_security_commands(shell::CommandSurface& surface);
void register_transcription_commands(shell::CommandSurface& surface);
void register_recording_commands(shell::CommandSurface& surface);
void register_diagnostics_commands(shell::CommandSurface& surface);
void register_webhook_commands(shell::CommandSurface& surface);
void register_contact_commands(shell::CommandSurface& surface);
void register_history_commands(shell::CommandSurface& surface);
void register_shell_commands(shell::CommandSurface& surface);
void register_sip_commands(shell::CommandSurface& surface);
void register_call_commands(shell::CommandSurface& surface);
void register_audio_commands(shell::CommandSurface& surface);
void register_presence_commands(shell::CommandSurface& surface);

}  // namespace commands
