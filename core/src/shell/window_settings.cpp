#include "shell/window_settings.h"

#include <atomic>

#include "database/settings.h"
#include "database/settings_table.h"

namespace shell {

namespace {
std::atomic<bool> g_minimize_to_tray{true};
}

bool minimize_to_tray() { return g_minimize_to_tray.load(std::memory_order_relaxed); }
void set_minimize_to_tray(bool enabled) { g_minimize_to_tray.store(enabled, std::memory_order_relaxed); }

StartSettings read_start_settings(database::Database& db) {
    StartSettings out;
    if (auto v = database::settings::get_value(database::keys::kSysMinimizeTray, db); v && *v) out.minimize_to_tray = (**v == "true");
    if (auto v = database::settings::get_value(database::keys::kSysStartMin, db); v && *v) out.start_minimized = (**v == "true");
    return out;
}

}  // namespace shell
