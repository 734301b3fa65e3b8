#include "sip/stack/tcp_backlog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {
namespace {

bool listens_on(int fd, const struct sa& bound) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM) return false;
    length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0 || value != 1) return false;
    struct sockaddr_storage address {};
    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return false;
    struct sa local;
    if (sa_set_sa(&local, reinterpret_cast<const struct sockaddr*>(&address)) != 0) return false;
    return sa_cmp(&local, &bound, SA_ALL);
}

}  // namespace

int widen_listen_backlog(const struct sa& bound, int backlog) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc/self/fd"), &::closedir);
    if (!dir) return errno;
    const int own = ::dirfd(dir.get());
    while (const struct dirent* entry = ::readdir(dir.get())) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own || fd < 0) continue;
        if (!listens_on(static_cast<int>(fd), bound)) continue;
        return ::listen(static_cast<int>(fd), backlog) == 0 ? 0 : errno;
    }
    return ENOENT;
}

}  // namespace sipstack
