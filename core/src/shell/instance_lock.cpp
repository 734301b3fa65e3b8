#include "shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/log.h"

namespace shell {
namespace {

constexpr const char* kTarget = "dorvani_lib::instance";
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// A command line is a few short texts; anything longer is not a second start.
constexpr std::size_t kMostHandOverBytes = 64 * 1024;
constexpr char kAck = '\n';

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

void set_timeout(int fd, int option, int seconds) {
    timeval limit{};
    limit.tv_sec = seconds;
    (void)::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof(limit));
}

// Only a process of the same user may hand arguments to the program.
bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

orl::Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& dir) {
    const auto lock_path = dir / kLockName;
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return orl::make_error(fmt::format("{}: {}", lock_path.string(), std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        if (why == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
        return orl::make_error(fmt::format("{}: {}", lock_path.string(), std::strerror(why)));
    }
    std::unique_ptr<InstanceLock> lock(new InstanceLock());
    lock->lock_fd_ = fd;

    // Whatever socket is there was left by a program that ended: the lock is ours.
    const auto socket_path = dir / kSocketName;
    const auto address = socket_address(socket_path);
    if (!address) {
        LOG_WARN(kTarget, "{} is too long for a socket: second starts cannot hand over", socket_path.string());
        return lock;
    }
    ::unlink(socket_path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        LOG_WARN(kTarget, "instance socket: {}", std::strerror(errno));
        return lock;
    }
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener, 4) != 0) {
        LOG_WARN(kTarget, "instance socket {}: {}", socket_path.string(), std::strerror(errno));
        ::close(listener);
        ::unlink(socket_path.c_str());
        return lock;
    }
    lock->listen_fd_ = listener;
    lock->socket_path_ = socket_path;
    return lock;
}

InstanceLock::~InstanceLock() {
    // The socket goes while the lock is still held, so that it is never a
    // later holder's socket that is removed.
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::optional<std::vector<std::string>> InstanceLock::accept_hand_over() {
    if (listen_fd_ < 0) return std::nullopt;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<std::string>> args;
    if (!same_user(fd)) {
        LOG_WARN(kTarget, "a hand-over from another user was refused");
    } else {
        // A sender that stalls holds the window's thread no longer than this.
        set_timeout(fd, SO_RCVTIMEO, 1);
        std::string bytes;
        char buffer[4096];
        bool complete = false;
        while (bytes.size() <= kMostHandOverBytes) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                complete = true;
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        // Every argument ends in a NUL; the sender's end of writing ends the list.
        if (complete && bytes.size() <= kMostHandOverBytes && (bytes.empty() || bytes.back() == '\0')) {
            std::vector<std::string> list;
            for (std::size_t start = 0; start < bytes.size();) {
                const std::size_t end = bytes.find('\0', start);
                list.push_back(bytes.substr(start, end - start));
                start = end + 1;
            }
            write_all(fd, std::string(1, kAck));
            args = std::move(list);
        } else {
            LOG_WARN(kTarget, "an unreadable hand-over was dropped");
        }
    }
    ::close(fd);
    return args;
}

bool hand_over_to_running(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    const auto address = socket_address(dir / kSocketName);
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    set_timeout(fd, SO_SNDTIMEO, 2);
    set_timeout(fd, SO_RCVTIMEO, 5);
    bool delivered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
        std::string bytes;
        for (const auto& arg : args) {
            bytes += arg;
            bytes += '\0';
        }
        char ack = 0;
        delivered = write_all(fd, bytes) && ::shutdown(fd, SHUT_WR) == 0 && ::recv(fd, &ack, 1, 0) == 1 && ack == kAck;
    }
    ::close(fd);
    return delivered;
}

}  // namespace shell
