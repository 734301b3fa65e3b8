#include <string>

#include "commands/registry.h"
#include "database/app_lock.h"

namespace commands {

void register_security_commands(api::CommandSurface& surface) {
    surface.add_sync("pin_set", {"pin"}, [](std::string pin) { return database::pin_set(pin); });
    surface.add_sync("pin_verify", {"pin"}, [](std::string pin) { return database::pin_verify(pin); });
    surface.add_sync("pin_change", {"current", "next"},
                     [](std::string current, std::string next) { return database::pin_change(current, next); });
    surface.add_sync("pin_clear", {"current"}, [](std::string current) { return database::pin_clear(current); });
    surface.add_sync("pin_is_set", {}, []() -> orl::Result<bool> { return database::pin_is_set(); });
}

}  // namespace commands
