/*
 * Checks, from one table, which GDK backend is picked: x11 only when both displays are set and the
 * user chose none, and no answer in the other five cases.
 */
#include <gtest/gtest.h>

#include "shell/display_backend.h"

using shell::DisplayEnvironment;
using shell::preferred_gdk_backend;

TEST(DisplayBackend, AWaylandSessionWithAnX11ServerRunsOnX11UnlessTheUserChose) {
    const std::optional<std::string> none;
    const struct {
        DisplayEnvironment env;
        std::optional<std::string> backend;
    } cases[] = {
        {{"wayland-0", ":0", none}, "x11"},
        {{"wayland-0", ":0", "wayland"}, none},
        {{"wayland-0", ":0", "x11"}, none},
        {{"wayland-0", none, none}, none},
        {{none, ":0", none}, none},
        {{none, none, none}, none},
    };
    // In a failure message a dash stands for a variable that was not set.
    for (const auto& c : cases)
        EXPECT_EQ(preferred_gdk_backend(c.env), c.backend)
            << c.env.wayland_display.value_or("-") << " " << c.env.x11_display.value_or("-") << " "
            << c.env.gdk_backend.value_or("-");
}
