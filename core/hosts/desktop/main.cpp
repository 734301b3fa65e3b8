// orlentic: the desktop program. The logger first, then the GTK application
// with its web view, tray and single instance; the setup step runs when the
// event loop is ready. A second start hands its arguments to the running
// program and ends.

#include <cstdio>
#include <exception>
#include <memory>

#include "commands/registry.h"
#include "shell/desktop/desktop_app.h"
#include "common/log.h"
#include "shell/display_backend.h"
#include "shell/glib_log.h"
#include "shell/setup.h"

int main(int argc, char** argv) {
    // The environment changes only here, before any thread or GTK starts.
    shell::prefer_x11_display();
    logs::init();
    shell::route_glib_log();
    try {
        auto app = std::make_shared<desktop::DesktopApp>(commands::register_all);
        return app->run(argc, argv);
    } catch (const std::exception& e) {
        orl::fatal_stop(std::string("error while building app: ") + e.what());
    }
}
