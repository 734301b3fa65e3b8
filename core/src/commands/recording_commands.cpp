/*
 * Registers the commands for stored recordings and for recording a live call. Those that list,
 * delete, read or start a recording need the application from the command's context and refuse
 * without it, as does the one that answers the folder. Stopping needs only the engine, because the
 * call id is enough to find what to end.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/engine_records.h"
#include "commands/engine_lookup.h"
#include "commands/registry.h"
#include "sip/engine.h"
#include "sip/recording.h"
#include "sip/recordings_folder.h"

namespace commands {
namespace {

// Shared by the commands that need the application, so each refuses with the same text.
orl::Error no_application() { return orl::make_error("app data dir unavailable: no application"); }

}  // namespace

void register_recording_commands(api::CommandSurface& surface) {
    surface.add_sync("list_recordings", {},
                     [](const api::CommandContext& ctx) -> orl::Result<std::vector<sip::RecordingEntry>> {
                         if (!ctx.app) return no_application();
                         return sip::list_recordings(*ctx.app);
                     });
    surface.add_sync("delete_recording", {"path"}, [](const api::CommandContext& ctx, std::string path) -> orl::Status {
        if (!ctx.app) return no_application();
        return sip::delete_recording(*ctx.app, path);
    });
    surface.add_sync("get_recordings_dir", {}, [](const api::CommandContext& ctx) -> orl::Result<std::string> {
        if (!ctx.app) return no_application();
        // The folder lookup can fail even with an application; its error is passed on, and only a
        // found folder is turned into text.
        auto folder = sip::recordings_dir(*ctx.app);
        if (!folder) return folder.error();
        return folder->string();
    });
    surface.add_sync("read_recording_bytes", {"path"},
                     [](const api::CommandContext& ctx, std::string path) -> orl::Result<api::FileBytes> {
                         if (!ctx.app) return no_application();
                         auto bytes = sip::read_recording_bytes(*ctx.app, path);
                         if (!bytes) return bytes.error();
                         // The bytes are moved, not copied, as a recording can be large. The flag
                         // from the context goes along, so the same command can serve callers that
                         // want base64 and those that want byte values.
                         return api::FileBytes{std::move(*bytes), ctx.bytes_as_base64};
                     })
        // The page's transports answer the base64 text, the headless host the byte values.
        .returns("string | number[]");
    surface.add_sync("sip_start_recording", {"callId", "path", "stereo"},
                     [](const api::CommandContext& ctx, std::string call_id, std::string path,
                        std::optional<bool> stereo) -> orl::Status {
                         if (!ctx.app) return no_application();
                         // The engine may be null here and is passed on as it is, unlike the stop
                         // command, where on_engine answers the error itself. Without a stereo
                         // choice the recording is not stereo.
                         return sip::start_recording_command(*ctx.app, engine_if_made(), call_id, path,
                                                             stereo.value_or(false));
                     });
    surface.add_sync("sip_stop_recording", {"callId"}, [](std::string call_id) {
        // Capturing the call id by reference holds because on_engine runs the lambda before it
        // returns.
        return on_engine([&](sip::Engine& e) { return sip::stop_recording(e, call_id); });
    });
}

}  // namespace commands
