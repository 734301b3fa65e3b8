#include "shell/display_backend.h"

#include <cstdlib>

namespace shell {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> preferred_gdk_backend(const DisplayEnvironment& env) {
    if (env.gdk_backend) return std::nullopt;
    if (env.wayland_display && env.x11_display) return std::string("x11");
    return std::nullopt;
}

void prefer_x11_display() {
    const DisplayEnvironment env{variable("WAYLAND_DISPLAY"), variable("DISPLAY"), variable("GDK_BACKEND")};
    if (auto backend = preferred_gdk_backend(env)) setenv("GDK_BACKEND", backend->c_str(), 0);
}

}  // namespace shell
