#pragma once
// A SIP peer on a UDP socket of 127.0.0.1 whose every answer the test
// writes: each message it receives goes to the test's handler, which sends
// what it likes back (responses built from the request, requests of its
// own). It keeps everything it received, so that a test can tell whether a
// digest ever reached it. For the hostile peers of the trust tests and the
// PBXes that challenge what a real one would.
//
// Over TCP it listens on 127.0.0.1 and answers on the connection a message
// came on; `from` is then that connection's peer, and a message sent to an
// address no connection has opens one.

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "support/wait.h"

namespace testsupport {

class ScriptPeer {
public:
    // Runs on the peer's thread for each message received.
    using Handler = std::function<void(ScriptPeer& peer, const std::string& message, const sockaddr_in& from)>;

    enum class Transport { Udp, Tcp };

    explicit ScriptPeer(Handler handler = {}, Transport transport = Transport::Udp);
    ~ScriptPeer();
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string address() const;  // "127.0.0.1:port"
    // ";transport=tcp" over TCP, nothing over UDP: what a URI naming us ends with.
    std::string uri_param() const;
    void set_handler(Handler handler);

    void send(const std::string& message, const sockaddr_in& to);
    // Sends `request`'s response: its Via, From, Call-ID and CSeq, its To
    // with our tag, then `extra` header lines ("Name: value\r\n") and `body`.
    void reply(const std::string& request, const std::string& status, const sockaddr_in& to,
               const std::string& extra = {}, const std::string& body = {});

    std::vector<std::string> received() const;
    // Whether any message received carried an Authorization or Proxy-Authorization.
    bool saw_credentials() const;
    // Waits until `count` messages whose start line begins with `start` arrived.
    ::testing::AssertionResult wait_for(const std::string& start, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The value of header `name` (first of its lines), empty when absent.
    static std::string header(const std::string& message, const std::string& name);
    static std::string sdp(std::uint16_t media_port, const std::string& direction = "sendrecv");

private:
    void serve();
    void serve_tcp();
    void deliver(const std::string& message, const sockaddr_in& from);
    // The messages whole at the front of `buffer`, taken out of it.
    static std::vector<std::string> take_messages(std::string& buffer);

    struct Connection {
        int fd = -1;
        sockaddr_in peer{};
        std::string pending;
    };

    Handler handler_;
    Transport transport_ = Transport::Udp;
    std::uint16_t port_ = 0;
    int fd_ = -1;
    bool stop_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<std::string> received_;
    std::mutex connections_mutex_;  // taken without mutex_, never inside it
    std::vector<Connection> connections_;
    std::thread thread_;
};

// The address of a peer as sendto takes it.
sockaddr_in loopback(std::uint16_t port);

// A fresh INVITE over UDP from the peer at `peer_port` to us at `our_port`,
// for Request-URI user `user`; `n` makes its Call-ID, tags and media port its own.
std::string invite_to_us(std::uint16_t our_port, std::uint16_t peer_port, const std::string& user, int n,
                         const std::string& contact = {});

// A handler for a peer that calls us: it answers our final responses to its INVITEs with ACKs.
void acks_final_responses(ScriptPeer& peer, const std::string& message, const sockaddr_in& from);

}  // namespace testsupport
