#pragma once
// The framework's own commands that the page calls ("plugin:<area>|<name>"):
// windows, events, start at login, deep links, dialogs, notifications,
// process, shell and path. Each is checked against the program's grants
// before it runs.

#include <string>

#include "api/command_surface.h"
#include "shell/desktop/desktop_app.h"

namespace desktop {

// Answers exactly once through `respond` (possibly later, for dialogs).
void dispatch_framework_command(DesktopApp& app, AppWindow& caller, const std::string& name,
                                const api::Json& args, api::Responder respond);

}  // namespace desktop
