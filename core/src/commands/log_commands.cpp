/*
 * Registers the commands that read and empty the in-memory log and set how much is logged. A new
 * level goes to the program's logger first and then to the SIP stack if an engine exists.
 */
#include <algorithm>
#include <climits>
#include <cstdint>

#include "api/command_records.h"
#include "commands/registry.h"
#include "common/log.h"
#include "sip/engine.h"
#include "commands/engine_lookup.h"

namespace commands {

void register_log_commands(api::CommandSurface& surface) {
    surface.add_sync("get_logs", {},
                     []() -> orl::Result<std::vector<logs::LogEntry>> { return logs::snapshot_logs(); });
    surface.add_sync("clear_logs", {}, []() -> orl::Status {
        logs::clear_log_buffer();
        return {};
    });
    surface.add_sync("set_log_level", {"level"}, [](std::uint32_t level) -> orl::Status {
        // Both take the same number, but the stack's is capped because it wants an int: 4294967295
        // is passed as 2147483647 instead of turning negative.
        logs::set_max_level(logs::level_from_number(level));
        // The stack's own verbosity follows at once, not at its next start.
        if (sip::Engine* engine = engine_if_made())
            engine->stack().set_log_level(static_cast<int>(std::min<std::uint32_t>(level, INT_MAX)));
        return {};
    });
}

}  // namespace commands
