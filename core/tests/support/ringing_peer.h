#pragma once
// A UDP peer on 127.0.0.1 that rings for every INVITE and never answers one,
// for tests that only need calls placed and kept waiting. A CANCEL ends its
// call at once (200, then 487): a call to a peer that stays silent leaves an
// INVITE without an answer, which holds the stack's shutdown until its guard
// timer gives up on it.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

namespace testsupport {

class RingingPeer {
public:
    RingingPeer();
    ~RingingPeer();
    RingingPeer(const RingingPeer&) = delete;
    RingingPeer& operator=(const RingingPeer&) = delete;

    std::string uri() const;

private:
    void serve();
    void reply(const std::string& request, const std::string& status, const sockaddr_in& to);

    std::uint16_t port_ = 0;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::map<std::string, std::string> invites_;  // by Call-ID; the serving thread's only
    std::thread thread_;
};

}  // namespace testsupport
