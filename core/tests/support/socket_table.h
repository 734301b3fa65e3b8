#pragma once
// What the kernel's socket tables (/proc/net/udp, /proc/net/tcp) say about
// the peers a test started: whether a process holds a port, and who listens.
// Reading the tables, unlike a trial bind or connect, never takes a port
// from under a process that is about to bind it, nor opens a connection to it.

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace testsupport {

// Whether process `pid` holds a UDP or TCP socket bound to `port` of any address.
bool holds_port(pid_t pid, std::uint16_t port);

// Whether process `pid` holds a TCP socket listening on `port`.
bool listens_on(pid_t pid, std::uint16_t port);

// The TCP ports process `pid` listens on.
std::vector<std::uint16_t> listening_ports(pid_t pid);

// Whether any socket of the machine listens on TCP `port`.
bool anyone_listens_on(std::uint16_t port);

// The processes of process group `group`.
std::vector<pid_t> group_members(pid_t group);

}  // namespace testsupport
