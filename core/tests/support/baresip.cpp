#include "support/baresip.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "support/kamailio.h"
#include "support/socket_table.h"
#include "support/wait.h"

extern char** environ;

namespace testsupport {

using namespace std::chrono_literals;

PrivateNetwork::PrivateNetwork() : name_(fmt::format("orl-calls-{}", ::getpid())) {
    const std::string script = fmt::format(
        "ip netns add {0} && ip -n {0} link set lo up && ip -n {0} link add v0 type veth peer name v1 && "
        "ip -n {0} addr add 127.0.0.2/8 dev v0 && ip -n {0} link set v0 up && ip -n {0} link set v1 up && "
        "ip -n {0} route add default dev v0",
        name_);
    if (::geteuid() != 0 || std::system((script + " >/dev/null 2>&1").c_str()) != 0) return;
    outer_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int inner = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = outer_ >= 0 && inner >= 0 && ::setns(inner, CLONE_NEWNET) == 0;
    if (inner >= 0) ::close(inner);
}

PrivateNetwork::~PrivateNetwork() {
    if (outer_ >= 0) {
        (void)::setns(outer_, CLONE_NEWNET);
        ::close(outer_);
    }
    (void)std::system(fmt::format("ip netns del {} >/dev/null 2>&1", name_).c_str());
}

Baresip::Baresip(Options options) : options_(options) {
    std::filesystem::create_directory(dir_ / "heard");
    // baresip takes its SIP port as a number: a port free a moment ago may be
    // taken by the time it binds it, which ends it with "Address already in
    // use" before it is ready, so it is started again on another.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        port_ = free_port();
        if (start() || pid_ > 0) return;
        if (log_text().find("Address already in use") == std::string::npos) return;
    }
}

bool Baresip::start() {
    std::string codecs;
    for (const auto& codec : options_.codecs) codecs += fmt::format("module {}.so\n", codec);
    std::ofstream(dir_ / "config") << fmt::format(
        "sip_listen 127.0.0.1:{0}\n"
        "audio_player aubridge,peer\naudio_source ausine,{2}\naudio_alert aubridge,peer\n"
        "ausrc_srate 48000\nauplay_srate 48000\nausrc_channels 2\nauplay_channels 1\n"
        "rtp_ports 20000-40000\n"
        "module_path /usr/lib/baresip/modules\n"
        "{5}module ausine.so\nmodule aubridge.so\nmodule sndfile.so\n"
        "module_app account.so\nmodule_app menu.so\n"
        "snd_path {1}\n{3}{4}",
        port_, (dir_ / "heard").string(), options_.tone_hz,
        options_.account_params.empty() ? "" : "module srtp.so\n",
        options_.ice ? "module ice.so\n" : (options_.stun_server.empty() ? "" : "module stun.so\n"), codecs);
    const std::string nat = options_.ice ? ";medianat=ice"
                            : options_.stun_server.empty()
                                ? ""
                                : fmt::format(";medianat=stun;stunserver=stun:{}", options_.stun_server);
    std::ofstream(dir_ / "accounts") << fmt::format("<{}>;answermode=auto;regint=0{}{}\n", uri(),
                                                    options_.account_params, nat);
    const std::string conf = dir_.path().string();
    const std::string log = (dir_ / "baresip.log").string();
    std::vector<std::string> args = {"baresip", "-f", conf};
    if (!options_.dial.empty()) args.insert(args.end(), {"-e", "/dial " + options_.dial});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawnp(&pid_, "baresip", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    bool ready = false;
    (void)wait_until("baresip to be ready", 10s, [&] {
        if (pid_ <= 0) return true;
        ready = log_text().find("baresip is ready") != std::string::npos && holds_port(pid_, port_);
        if (!ready && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return ready || pid_ <= 0;
    }, 20ms);
    return ready;
}

Baresip::~Baresip() { stop(); }

void Baresip::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (wait_until("baresip to end", 3s, [&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 20ms)) {
        pid_ = -1;
        return;
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string Baresip::uri() const {
    return fmt::format("sip:bob@127.0.0.1:{}{}", port_, options_.tcp ? ";transport=tcp" : "");
}

std::string Baresip::log_text() const {
    std::ifstream in(dir_ / "baresip.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path Baresip::heard_file() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "heard", ec))
        if (e.path().filename().string().find("dec") != std::string::npos) return e.path();
    return {};
}

Pcm read_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Pcm pcm;
    std::uint32_t channels = 1;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return pcm;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = u32(at + 4);
        if (id == "fmt " && at + 16 <= bytes.size()) {
            channels = std::max<std::uint32_t>(u32(at + 10) & 0xFFFF, 1);
            pcm.rate = u32(at + 12);
        }
        if (id == "data") {
            // The first channel of each frame: a stereo decoder's (baresip's
            // Opus) record holds both.
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2 / channels;
            pcm.samples.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                std::memcpy(&pcm.samples[i], bytes.data() + at + 8 + i * channels * 2, 2);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return pcm;
}

std::pair<double, double> tone_share(const Pcm& pcm, double hz) {
    if (pcm.rate == 0 || pcm.samples.size() < pcm.rate / 2) return {0, 0};
    // The middle of the recording, clear of set-up and tear-down, in tenths
    // of a second summed apart: a frame that a busy machine delivered late
    // shifts the tone's phase after it, which says nothing of the path but
    // would cancel part of one sum over the whole stretch.
    const std::size_t n = pcm.samples.size() / 2;
    const std::size_t from = pcm.samples.size() / 4;
    const std::size_t window = std::max<std::size_t>(pcm.rate / 10, 1);
    const double w = 2 * M_PI * hz / pcm.rate;
    double tone_energy = 0, energy = 0;
    for (std::size_t start = 0; start + window <= n; start += window) {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < window; ++i) {
            const double x = pcm.samples[from + start + i];
            re += x * std::cos(w * i);
            im -= x * std::sin(w * i);
            energy += x * x;
        }
        tone_energy += 2 * (re * re + im * im) / double(window);
    }
    const std::size_t counted = n / window * window;
    if (counted == 0 || energy <= 0) return {0, 0};
    return {tone_energy / energy, std::sqrt(energy / counted)};
}

}  // namespace testsupport
