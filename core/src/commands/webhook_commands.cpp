#include <optional>
#include <string>

#include "commands/engine_lookup.h"
#include "commands/registry.h"
#include "sip/webhook_events.h"

namespace commands {

void register_webhook_commands(api::CommandSurface& surface) {
    surface.add_sync("set_webhook_config", {"url", "headers"},
                     [](std::optional<std::string> url, std::optional<api::HeaderMap> headers) -> orl::Status {
                         // Checked (its host resolved) before the engine is asked for.
                         auto config = sip::check_webhook_config(url, headers);
                         if (!config) return config.error();
                         return on_engine([&](sip::Engine& e) {
                             return sip::store_webhook_config(e, std::move(config->url), std::move(config->headers));
                         });
                     });
}

}  // namespace commands
