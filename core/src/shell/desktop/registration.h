#pragma once
// What the program tells the desktop about itself: the launcher entry that
// claims the sip, sips and tel URL schemes, and the login entry.

#include <filesystem>
#include <string>

#include "common/result.h"

namespace desktop {

// The running program's own path.
std::string executable_path();

// Writes the launcher entry and the icon, then makes the entry the default
// handler of each scheme in turn; the first failure stops. A file that
// already holds what would be written, and a scheme whose handler the entry
// is already, are left alone: a start like the last one writes nothing.
// Answers whether anything changed.
orl::Result<bool> register_url_schemes();

// Lets the desktop re-read its entries (best effort, whatever came before).
void notify_associations_changed();

orl::Status enable_autostart();
orl::Status disable_autostart();
bool autostart_enabled();

}  // namespace desktop
