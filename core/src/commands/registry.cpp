#include "commands/registry.h"

namespace commands {

void register_all(shell::CommandSurface& surface) {
    register_log_commands(surface);
    register_sip_commands(surface);
}

}  // namespace commands
