#include "support/linphone.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/kamailio.h"
#include "support/socket_table.h"
#include "support/wait.h"

extern char** environ;

namespace testsupport {

using namespace std::chrono_literals;

namespace {

constexpr unsigned kToneRate = 48000;
constexpr unsigned kToneSeconds = 30;

void write_tone(const std::filesystem::path& path, unsigned hz) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t samples = kToneRate * kToneSeconds;
    out.write("RIFF", 4);
    u32(36 + samples * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(kToneRate);
    u32(kToneRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i)
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * i / kToneRate))));
}

}  // namespace

Linphone::Linphone(Options options) : options_(std::move(options)) {
    port_ = free_port();
    write_tone(dir_ / "tone.wav", options_.tone_hz);
    // Without a folder for its database it never starts listening.
    std::filesystem::create_directories(dir_ / ".local/share/linphone");
    std::ofstream(dir_ / "linphonerc") << fmt::format(
        "[sip]\nsip_port={}\nsip_tcp_port=0\nsip_tls_port=0\nuse_ipv6=0\n"
        "[rtp]\naudio_rtp_port=20000-40000\n"
        "[sound]\nechocancellation=0\n",
        port_);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    const std::string log = (dir_ / "linphone.log").string();
    const std::string home = "HOME=" + dir_.path().string();
    std::vector<std::string> args = {"linphonec", "-c", (dir_ / "linphonerc").string(), "-a", "-d", "3"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store = {home};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("HOME=", 0) != 0) env_store.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "linphonec", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input_ = in[1];
    if (pid_ <= 0) return;
    if (!wait_until("linphonec to be ready", 15s, [&] { return holds_port(pid_, port_); }, 50ms)) {
        stop();
        return;
    }
    command("soundcard use files");
    command(fmt::format("play {}", (dir_ / "tone.wav").string()));
    command(fmt::format("record {}", heard_file().string()));
    if (!options_.codecs.empty()) {
        command("codec list");
        // " 0: opus (48000) enabled", one line a codec.
        const std::regex row(R"(^\s*(\d+): (\S+) \((\d+)\) (enabled|disabled))");
        std::vector<std::pair<int, std::string>> listed;
        (void)wait_until("its codec list", 5s, [&] {
            listed.clear();
            std::istringstream lines(log_text());
            for (std::string line; std::getline(lines, line);) {
                if (auto at = line.rfind("linphonec> "); at != std::string::npos) line = line.substr(at + 11);
                std::smatch m;
                if (std::regex_search(line, m, row)) listed.emplace_back(std::stoi(m[1]), m[2]);
            }
            return listed.size() >= options_.codecs.size() && log_text().find("L16") != std::string::npos;
        }, 50ms);
        for (const auto& [index, name] : listed) {
            const bool keep = std::find(options_.codecs.begin(), options_.codecs.end(), name) != options_.codecs.end();
            command(fmt::format("codec {} {}", keep ? "enable" : "disable", index));
        }
    }
    if (!options_.dial.empty()) command("call " + options_.dial);
}

Linphone::~Linphone() { stop(); }

void Linphone::command(const std::string& line) {
    if (input_ < 0) return;
    const std::string text = line + "\n";
    (void)!::write(input_, text.data(), text.size());
    std::this_thread::sleep_for(100ms);
}

void Linphone::stop() {
    if (pid_ > 0) {
        command("quit");
        if (!wait_until("linphonec to end", 5s, [&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 20ms)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

std::string Linphone::uri() const { return fmt::format("sip:bob@127.0.0.1:{}", port_); }

std::string Linphone::log_text() const {
    std::ifstream in(dir_ / "linphone.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testsupport
