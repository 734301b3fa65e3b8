#pragma once
// MINIMIZE_TO_TRAY and the two start-up settings of the main window.

#include "database/database.h"

namespace shell {

// Whether closing the main window hides it to the tray (UI thread only).
bool minimize_to_tray();
void set_minimize_to_tray(bool enabled);

// Sent to the main window's page when closing the window is to end the
// program; the page ends it, asking first when a call is on the line.
inline constexpr const char* kCloseRequestedEvent = "window:close-requested";

struct StartSettings {
    bool minimize_to_tray = true;  // sys.minimizeTray: absent or unreadable is true
    bool start_minimized = false;  // sys.startMin: exactly "true" hides the window
};

// Reads both settings from the installed store, as stored text.
StartSettings read_start_settings(database::Database& db);

}  // namespace shell
