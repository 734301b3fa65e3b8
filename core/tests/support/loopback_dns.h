#pragma once
// A DNS server on a UDP port of 127.0.0.1 that knows a few names' IPv4
// addresses and nothing else (an empty answer for every other question),
// for the stack's DNS server setting: tests name a registrar by a name
// without ever asking the system's resolver.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

namespace testsupport {

class LoopbackDns {
public:
    // Names (lower case, no trailing dot) and the IPv4 address each has.
    explicit LoopbackDns(std::map<std::string, std::string> names);
    ~LoopbackDns();
    LoopbackDns(const LoopbackDns&) = delete;
    LoopbackDns& operator=(const LoopbackDns&) = delete;

    std::string address() const;  // "127.0.0.1:port"
    // How many questions for `name` (any type) it was asked.
    int asked(const std::string& name) const;

private:
    void serve();

    std::map<std::string, std::string> names_;
    std::uint16_t port_ = 0;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::map<std::string, std::atomic<int>> asked_;
    std::thread thread_;
};

}  // namespace testsupport
