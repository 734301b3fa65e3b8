// orlentic-headless: the core without a window. It sets up exactly as the
// program does (data folder, store), then serves commands as JSON lines on
// standard input and writes answers and events to standard output; log lines
// go to standard error. End of input runs the program's exit handling.
// Tests, tools and benchmarks drive the core through it.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "commands/registry.h"
#include "database/database.h"
#include "shell/command_surface.h"
#include "shell/line_host.h"
#include "shell/log.h"
#include "shell/paths.h"
#include "shell/worker_pool.h"

namespace {

constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal_stop(const char* step, const std::string& error) {
    std::fprintf(stderr, "%s: %s\n", step, error.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalExitStatus);
}

void print_usage() {
    std::fputs(
        "usage: orlentic-headless\n"
        "Reads one JSON request per line on standard input, e.g.\n"
        "  {\"id\":1,\"cmd\":\"get_logs\",\"args\":{}}\n"
        "and answers {\"id\":1,\"ok\":...} or {\"id\":1,\"err\":\"...\"} on standard output.\n",
        stdout);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage();
            return 0;
        }
        std::fprintf(stderr, "orlentic-headless: unknown option %s\n", arg.c_str());
        return 2;
    }

    logs::init();

    auto data_dir = shell::resolve_app_data_dir();
    if (!data_dir) fatal_stop("app data dir", data_dir.message());
    // A failure to create the folder shows up as the database failing to open.
    (void)shell::create_private_dir(*data_dir);
    if (auto opened = database::init((*data_dir / "orlentic.db").string()); !opened)
        fatal_stop("database init", opened.message());

    shell::LineWriter writer(stdout);
    auto app = std::make_shared<shell::HeadlessApp>(writer);
    {
        shell::WorkerPool pool(std::max(2u, std::thread::hardware_concurrency()));
        shell::CommandSurface surface(&pool);
        commands::register_all(surface);
        const shell::CommandContext ctx{app};

        std::string line;
        while (std::getline(std::cin, line)) shell::handle_request_line(line, surface, ctx, writer);
        // Leaving the scope lets queued asynchronous commands answer first.
    }
    return 0;
}
