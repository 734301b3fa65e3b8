#pragma once
// One running program per data folder, with or without a session bus: the
// running program holds a lock on a file in its data folder and listens on
// a socket beside it, through which a second start hands over its
// command-line arguments (the deep-link URL) instead of opening the same
// database and SIP ports a second time.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace shell {

class InstanceLock {
public:
    // The lock and its socket in `dir` (which must exist), or nullptr when
    // another process holds the lock. An error when the lock file cannot
    // be opened at all. The lock goes with the process, however it ends.
    static orl::Result<std::unique_ptr<InstanceLock>> acquire(const std::filesystem::path& dir);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The listening socket (non-blocking), or -1 where it could not be made:
    // a second start then only learns that the program runs.
    int socket_fd() const { return listen_fd_; }

    // Takes one waiting hand-over: the arguments of a second start of the
    // same user; none when nothing is waiting or the sender is refused.
    std::optional<std::vector<std::string>> accept_hand_over();

private:
    InstanceLock() = default;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::filesystem::path socket_path_;
};

// A second start: hands `args` to the program that holds the lock in `dir`.
// False when none listens there.
bool hand_over_to_running(const std::filesystem::path& dir, const std::vector<std::string>& args);

}  // namespace shell
