#pragma once
// libre listens on the SIP TCP and TLS ports with a backlog of 5 and keeps
// the listening socket to itself. A PBX that opens many connections at once
// (after its own restart, say) overflows so short a queue: the kernel drops
// the connection requests past it, and each of those peers waits a second
// or more before it tries again. Listening again on a listening socket only
// changes its backlog, so the socket is found among the process's
// descriptors by the address it is bound to and given a longer queue.

#include <sys/socket.h>

struct sa;

namespace sipstack {

// As long as the kernel allows (net.core.somaxconn caps it).
inline constexpr int kSipListenBacklog = SOMAXCONN;

// Gives the TCP socket that listens on `bound` (address and port) the
// backlog `backlog`. 0, or an errno value: ENOENT when no such socket is found.
int widen_listen_backlog(const struct sa& bound, int backlog);

}  // namespace sipstack
