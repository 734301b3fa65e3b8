#include <optional>
#include <string>

#include "commands/registry.h"
#include "sip/webhook_events.h"

namespace commands {

void register_webhook_commands(api::CommandSurface& surface) {
    surface.add_sync("set_webhook_config", {"url", "headers"},
                     [](std::optional<std::string> url, std::optional<api::HeaderMap> headers) {
                         return sip::set_webhook_config(url, headers);
                     });
}

}  // namespace commands
