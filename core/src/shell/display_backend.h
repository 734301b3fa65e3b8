#pragma once
// Which display server the desktop windows use. On a Wayland session GTK 3
// cannot keep a window above the others nor put it at a chosen place, which
// the floating call window needs; the X11 server that such sessions usually
// also run (XWayland) can do both. A backend the user chose stays.

#include <optional>
#include <string>

namespace shell {

struct DisplayEnvironment {
    std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
    std::optional<std::string> x11_display;      // DISPLAY
    std::optional<std::string> gdk_backend;      // GDK_BACKEND
};

// The backend to ask GTK for, or none to leave its own choice.
std::optional<std::string> preferred_gdk_backend(const DisplayEnvironment& env);

// Reads the process environment and sets GDK_BACKEND when a backend is
// preferred; before GTK starts.
void prefer_x11_display();

}  // namespace shell
