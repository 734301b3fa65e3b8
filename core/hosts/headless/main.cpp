// orlentic-headless: the core without a window. It sets up exactly as the
// program does (data folder, store), then serves commands as JSON lines on
// standard input and writes answers and events to standard output; log lines
// go to standard error. End of input runs the program's exit handling.
// Tests, tools and benchmarks drive the core through it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "api/description.h"
#include "commands/registry.h"
#include "api/command_surface.h"
#include "shell/framework_commands.h"
#include "shell/line_host.h"
#include "common/log.h"
#include "shell/glib_log.h"
#include "shell/setup.h"
#include "common/worker_pool.h"
#include "net/address_guard.h"
#include "net/http_fetch.h"
#include "provisioning/bootstrap.h"
#include "update/config.h"

namespace {

// Goes to standard output because it is printed only when asked for; a wrong option gets one line
// on standard error and status 2 instead.
void print_usage() {
    std::fputs(
        "usage: orlentic-headless [--help] [--describe] [--bindings FILE OUT] [--allow-loopback-port N]\n"
        "                         [--provisioning-service URL] [--update-url URL] [--update-pubkey KEY]\n"
        "                         [--install-root DIR] [--sip-bind ADDR] [--ca-file FILE]\n"
        "                         [--audio null[:tone=HZ|:voice=HZ]]\n"
        "Reads one JSON request per line on standard input, e.g.\n"
        "  {\"id\":1,\"cmd\":\"get_logs\",\"args\":{}}\n"
        "and answers {\"id\":1,\"ok\":...} or {\"id\":1,\"err\":\"...\"} on standard output.\n"
        "  --help, -h                print this text and end\n"
        "  --describe                print the description of every command and event (JSON) and end\n"
        "  --bindings FILE OUT       write the TypeScript bindings of the description in FILE to OUT and end\n"
        "Test-only options (never options of the program):\n"
        "  --allow-loopback-port N   let webhook posts and fetches reach 127.0.0.1 / ::1 on port N\n"
        "  --provisioning-service URL  ask this provisioning service for the bootstrap slug\n"
        "  --update-url URL          use this update service (its \"/updates\" base)\n"
        "  --update-pubkey KEY       verify update packages with this minisign key (base64 of the key file)\n"
        "  --install-root DIR        install updates into DIR (versions/, current)\n"
        "  --sip-bind ADDR           bind the SIP transports to ADDR\n"
        "  --ca-file FILE            trust FILE's certificates for TLS servers (SIP and HTTPS)\n"
        "  --audio null[:tone=HZ]    use the clocked null sound device; its capture sends a tone of HZ\n"
        "  --audio null:voice=HZ     the same tone voiced in syllables, its level changing as speech does\n",
        stdout);
}

// Every command the program registers, its own and the framework's; nothing
// is set up, since nothing runs.
int print_description() {
    // Built without a pool, unlike the surface in main: the commands are registered only to be
    // described, and none is called.
    api::CommandSurface surface;
    // The defaults, not the overrides main collects, so the description stays the same when
    // --update-url or its like comes before --describe.
    const update::UpdaterConfig updater = update::default_updater_config();
    // Nothing is sent: a client without a service.
    shell::AnalyticsClient analytics{shell::AnalyticsConfig{}};
    commands::register_all(surface, updater, analytics);
    auto host = shell::windowless_framework_host();
    shell::register_framework_commands(surface, *host, updater, analytics);
    // Describes what is registered by now, so both registrations have to come first. The JSON
    // printed here is what --bindings takes as FILE.
    std::printf("%s\n", api::describe(surface).dump(2).c_str());
    return 0;
}

// Turns a saved description into TypeScript. FILE is read and checked before OUT is opened, so a
// bad description leaves an existing OUT as it was. Status 2 stands for either failure, 0 for
// success.
int write_bindings(const char* path, const char* out_path) {
    std::ifstream file(path);
    // The false turns exceptions off: broken or empty text yields a discarded value, which the
    // next test catches, instead of a throw that would end the program.
    const api::Json description = api::Json::parse(file, nullptr, false);
    // Valid JSON is not enough: a file holding just [] or 3 parses, and the object test turns it
    // away.
    if (!file || description.is_discarded() || !description.is_object()) {
        std::fprintf(stderr, "orlentic-headless: %s is not a description\n", path);
        return 2;
    }
    std::ofstream out(out_path, std::ios::trunc);
    out << api::typescript_bindings(description);
    // One test covers the whole output: a stream that failed to open stays failed through the
    // write, and a full disk may show only once the buffer is flushed. OUT was truncated on
    // opening, so a failed write can leave it empty or cut short.
    if (!out.flush()) {
        std::fprintf(stderr, "orlentic-headless: cannot write %s\n", out_path);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sip::EngineOptions engine_options;
    update::UpdaterOverrides updater_overrides;
    provisioning::BootstrapSettings bootstrap = provisioning::default_bootstrap_settings();
    // Options are taken left to right, and the three that print or write and end return from
    // inside the loop, before the logger or the store is set up. An option that needs a value
    // consumes it with ++i, so the value is never read as an option itself.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage();
            return 0;
        }
        if (arg == "--describe") return print_description();
        // Both operands must exist: for "--bindings in out" argc is 4 and i is 1, so 3 < 4 holds;
        // with OUT left off, the line falls through to the unknown option message.
        if (arg == "--bindings" && i + 2 < argc) return write_bindings(argv[i + 1], argv[i + 2]);
        if (arg == "--allow-loopback-port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            // The end test refuses "80x". An empty argument converts to 0 and fails the lower
            // bound; a number too large for long is clamped and fails the upper one. What passes
            // fits the 16-bit cast below.
            if (*end != '\0' || port < 1 || port > 65535) {
                std::fprintf(stderr, "orlentic-headless: invalid port %s\n", argv[i]);
                return 2;
            }
            net::allow_loopback_port_for_tests(static_cast<std::uint16_t>(port));
            continue;
        }
        if ((arg == "--update-url" || arg == "--update-pubkey" || arg == "--install-root") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--update-url") updater_overrides.base_url = value;
            else if (arg == "--update-pubkey") updater_overrides.public_key = value;
            else updater_overrides.install_root = value;
            continue;
        }
        if (arg == "--provisioning-service" && i + 1 < argc) {
            bootstrap.service_base_url = argv[++i];
            continue;
        }
        if (arg == "--audio" && i + 1 < argc) {
            engine_options.audio = argv[++i];
            continue;
        }
        if ((arg == "--sip-bind" || arg == "--ca-file") && i + 1 < argc) {
            (arg == "--sip-bind" ? engine_options.bind_address : engine_options.ca_file) = argv[++i];
            // The engine gets the file through its options; HTTPS fetches need it handed over
            // separately.
            if (arg == "--ca-file") net::trust_ca_file_for_tests(engine_options.ca_file);
            continue;
        }
        // Also reached by a known option that came last without its value.
        std::fprintf(stderr, "orlentic-headless: unknown option %s\n", arg.c_str());
        return 2;
    }

    // Comes after the options, so --help, --describe and --bindings run without the logger, and
    // before the setup.
    logs::init();
    shell::route_glib_log();

    // Shared by the events the app emits and the answers to requests. Declared outside the block
    // below, so it is still there for commands that finish while the pool winds down.
    shell::LineWriter writer(stdout);
    auto app = std::make_shared<shell::HeadlessApp>(writer);
    {
        // Declared before the pool, so it outlives the commands that run on it.
        shell::AnalyticsClient analytics(shell::build_analytics_config());
        // hardware_concurrency may return 0 when the count is unknown, so at least two workers are
        // made: 0 or 1 gives 2, 8 gives 8.
        orl::WorkerPool pool(std::max(2u, std::thread::hardware_concurrency()));
        const update::UpdaterConfig updater = update::updater_config_with(updater_overrides);
        // The setup has to succeed before the first request line is read. The engine options and
        // bootstrap settings are moved away here and must not be used afterwards.
        if (auto ready = shell::setup_core(app, std::move(engine_options), &pool, std::move(bootstrap), updater); !ready)
            orl::fatal_stop(ready.message());
        api::CommandSurface surface(&pool);
        commands::register_all(surface, updater, analytics);
        const api::CommandContext ctx{app};

        std::string line;
        while (std::getline(std::cin, line)) shell::handle_request_line(line, surface, ctx, writer);
        // Leaving the scope lets queued asynchronous commands (and the
        // bootstrap) end first.
    }
    // Runs once the block has closed and the pool is gone, while the app and the writer still
    // exist.
    shell::run_exit_handling();
    return 0;
}
