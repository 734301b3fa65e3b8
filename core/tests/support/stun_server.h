#pragma once
// A STUN server on 127.0.0.1 written by hand, so that the stack's reading of
// an answer is checked against the wire format rather than against libre's
// own encoder. It maps each source to one fixed host and the source port
// plus a shift, or stays silent.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A UDP socket bound to a free port of 127.0.0.1, or -1.
int bound_udp_socket(std::uint16_t* port);

class StunServer {
public:
    StunServer(bool answers, std::string mapped_host, std::uint16_t port_shift);
    ~StunServer();
    StunServer(const StunServer&) = delete;
    StunServer& operator=(const StunServer&) = delete;

    std::string address() const;
    // The source port of every Binding request so far.
    std::vector<std::uint16_t> request_ports();

private:
    void serve();

    bool answers_;
    std::uint32_t mapped_addr_ = 0;  // host order
    std::uint16_t port_shift_;
    std::uint16_t port_ = 0;
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::uint16_t> ports_;
    std::thread thread_;
};

}  // namespace testsupport
