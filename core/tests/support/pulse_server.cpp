#include "support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include "support/wait.h"

extern char** environ;

namespace testsupport {

namespace {

using namespace std::chrono_literals;

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t end = std::min(rest.find(':', at), rest.size());
        if (::access((rest.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Spawns `args` with `env_extra` added, output to `log` (or nowhere).
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_extra, const std::string& log) {
    std::vector<std::string> env_text;
    auto replaced = [&](const std::string& entry) {
        const std::string key = entry.substr(0, entry.find('=') + 1);
        for (const auto& extra : env_extra)
            if (extra.rfind(key, 0) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> owned = args;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void end(pid_t& pid, int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    if (!wait_until("the process to end", 5s, [&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 20ms)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

}  // namespace

PulseServer::PulseServer() {
    if (!on_path("pulseaudio") || !on_path("pactl") || !on_path("paplay") || !on_path("parec")) {
        failure_ = "pulseaudio and pulseaudio-utils are not installed (scripts/setup installs them)";
        return;
    }
    const std::string socket = (dir_ / "native").string();
    std::ofstream(dir_ / "server.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
        << "load-module module-null-sink sink_name=speaker sink_properties=device.description=Speaker\n"
        << "load-module module-null-sink sink_name=headset sink_properties=device.description=Headset\n"
        << "load-module module-null-sink sink_name=micfeed sink_properties=device.description=MicFeed\n"
        << "load-module module-remap-source master=micfeed.monitor source_name=mic "
           "source_properties=device.description=Microphone\n"
        << "set-default-sink speaker\nset-default-source mic\n";
    // Its home and runtime folder are the test's, and it reaches no session bus.
    const std::string home = dir_.path().string();
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--disallow-exit", "-F", (dir_ / "server.pa").string(), "--log-target=stderr"},
                 {"HOME=" + home, "XDG_RUNTIME_DIR=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus"},
                 (dir_ / "server.log").string());
    if (pid_ <= 0) {
        failure_ = "pulseaudio did not start";
        return;
    }
    const bool up = wait_until("the sound server", 15s, [&] {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return pactl({"info"}).has_value();
    }, 50ms);
    if (!up || pid_ <= 0) {
        std::ifstream in(dir_ / "server.log");
        failure_ = "pulseaudio did not come up: " +
                   std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        end(pid_, SIGKILL);
    }
}

PulseServer::~PulseServer() { end(pid_, SIGTERM); }

void PulseServer::kill_hard() { end(pid_, SIGKILL); }

std::string PulseServer::address() const { return "unix:" + (dir_ / "native").string(); }

std::optional<std::string> PulseServer::pactl(const std::vector<std::string>& args) const {
    std::string command = "pactl --server=" + address();
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    if (::pclose(out) != 0) return std::nullopt;
    return text;
}

PulseClient::PulseClient(const PulseServer& server, std::vector<std::string> args) {
    args.insert(args.begin() + 1, "--server=" + server.address());
    pid_ = spawn(args, {}, "");
}

PulseClient::~PulseClient() { stop(); }

void PulseClient::stop() { end(pid_, SIGINT); }

void write_tone_wav(const std::filesystem::path& path, double hz, double seconds) {
    constexpr int kRate = 16000;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * hz * i / kRate)));
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

}  // namespace testsupport
