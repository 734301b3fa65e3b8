#include "support/socket_table.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace testsupport {

namespace {

constexpr const char* kListen = "0A";  // TCP_LISTEN in the tables' hex

// The inodes of the sockets process `pid` holds open.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// Whether `table` has a socket bound to local `port`, in `state` unless that
// is empty, and among `inodes` unless that is null.
bool table_has_port(const char* table, std::uint16_t port, const std::string& state,
                    const std::set<std::string>* inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0) continue;
        if (!state.empty() && st != state) continue;
        if (!inodes || inodes->count(inode)) return true;
    }
    return false;
}

}  // namespace

bool holds_port(pid_t pid, std::uint16_t port) {
    const std::set<std::string> inodes = socket_inodes(pid);
    for (const char* table : {"/proc/net/udp", "/proc/net/tcp", "/proc/net/udp6", "/proc/net/tcp6"})
        if (table_has_port(table, port, "", &inodes)) return true;
    return false;
}

bool listens_on(pid_t pid, std::uint16_t port) {
    const std::set<std::string> inodes = socket_inodes(pid);
    return table_has_port("/proc/net/tcp", port, kListen, &inodes);
}

std::vector<std::uint16_t> listening_ports(pid_t pid) {
    const std::set<std::string> inodes = socket_inodes(pid);
    std::vector<std::uint16_t> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (st != kListen || !inodes.count(inode) || colon == std::string::npos) continue;
            ports.push_back(static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
        }
    }
    return ports;
}

bool anyone_listens_on(std::uint16_t port) { return table_has_port("/proc/net/tcp", port, kListen, nullptr); }

std::vector<pid_t> group_members(pid_t group) {
    std::vector<pid_t> members;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid pgrp ...: comm may hold spaces, so read after its ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0, pgrp = 0;
        if (rest >> state >> ppid >> pgrp && pgrp == group) members.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return members;
}

}  // namespace testsupport
