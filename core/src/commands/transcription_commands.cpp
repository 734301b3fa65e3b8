#include <optional>
#include <string>

#include "api/events.h"
#include "commands/registry.h"
#include "sip/transcription.h"

namespace commands {

void register_transcription_commands(api::CommandSurface& surface) {
    using Text = std::optional<std::string>;
    surface.add_sync("transcription_start", {"callId", "locale", "localName", "remoteName"},
                     [](const api::CommandContext&, Text, Text, Text, Text) { return sip::transcription_start(); })
        .returns("never");  // refused on this platform, always
    surface.add_sync("transcription_stop", {}, [] { return sip::transcription_stop(); });
    surface.add_sync("transcription_check_support", {}, [](const api::CommandContext& ctx) -> orl::Status {
        api::publish(ctx.app.get(), sip::transcription_support_event());
        return {};
    });
}

}  // namespace commands
