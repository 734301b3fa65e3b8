// The SIP transport's UDP socket and the ICMP errors its sends draw: the
// kernel hands a queued error to whichever send comes next, so a send to a
// live peer right after one to a closed port must still go out, and the
// error must be reported for the destination it belongs to.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sip/stack/libre_loop.h"
#include "sip/stack/sip_udp_socket.h"
#include "support/wait.h"

#include <re.h>

namespace {

using namespace std::chrono_literals;

// A bound UDP socket on 127.0.0.1 that reads what arrives.
class UdpReceiver {
public:
    UdpReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~UdpReceiver() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::uint16_t port() const { return port_; }
    std::string next(std::chrono::milliseconds timeout = 5s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return {};
        std::string buf(2048, '\0');
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buf;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

struct sa loopback(std::uint16_t port) {
    struct sa out;
    sa_set_str(&out, "127.0.0.1", port);
    return out;
}

class SipUdpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(loop_.start(), sipstack::kSuccess);
        int err = -1;
        ASSERT_EQ(loop_.run([&] {
            err = sip_alloc(&sip_, nullptr, 16, 16, 16, "test", nullptr, nullptr);
            if (err) return;
            struct sa laddr = loopback(0);
            err = sip_transp_add(sip_, SIP_TRANSP_UDP, &laddr);
            if (err) return;
            err = sip_transp_laddr(sip_, &laddr_, SIP_TRANSP_UDP, nullptr);
            if (err) return;
            socket_ = std::make_unique<sipstack::SipUdpSocket>(
                sip_, [](int, const std::string&) {},
                [this](const struct sa& destination, int error) { unreachable_.emplace_back(sa_port(&destination), error); });
            err = sip_listen(&listener_, sip_, false, &SipUdpSocketTest::on_response, this);
            if (!err) err = socket_->probe(laddr_) == sipstack::kSuccess ? 0 : EIO;
        }), sipstack::kSuccess);
        ASSERT_EQ(err, 0);
        (void)testsupport::wait_until("the transport's socket back", 5s, [&] { return ready(); });
        ASSERT_TRUE(ready()) << "the probe took the transport's socket";
    }
    void TearDown() override {
        (void)loop_.run([this] {
            socket_.reset();
            listener_ = static_cast<struct sip_lsnr*>(mem_deref(listener_));
            if (sip_) sip_close(sip_, true);
            sip_ = static_cast<struct sip*>(mem_deref(sip_));
        });
        loop_.stop([] { re_cancel(); });
    }

    static bool on_response(const struct sip_msg* msg, void* arg) {
        auto* self = static_cast<SipUdpSocketTest*>(arg);
        if (self->socket_->take(msg)) self->transport_socket_ = static_cast<struct udp_sock*>(msg->sock);
        return true;
    }

    bool ready() {
        bool out = false;
        (void)loop_.run([&] { out = transport_socket_ != nullptr; });
        return out;
    }

    // Sends `text` over the transport to each port in turn, all on one turn
    // of the loop, waiting after each send until any ICMP error it drew is
    // queued; the send results in order.
    std::vector<int> send_in_one_turn(const std::vector<std::uint16_t>& ports, const std::string& text) {
        std::vector<int> results;
        (void)loop_.run([&] {
            const int fd = udp_sock_fd(transport_socket_, AF_INET);
            for (std::uint16_t port : ports) {
                struct mbuf* mb = mbuf_alloc(text.size());
                mbuf_write_str(mb, text.c_str());
                mb->pos = 0;
                const struct sa dst = loopback(port);
                results.push_back(sip_send(sip_, nullptr, SIP_TRANSP_UDP, &dst, mb));
                mem_deref(mb);
                pollfd p{fd, 0, 0};
                (void)::poll(&p, 1, 200);  // POLLERR once an error is queued
            }
        });
        return results;
    }

    sipstack::LibreLoop loop_;
    struct sip* sip_ = nullptr;
    struct sip_lsnr* listener_ = nullptr;
    struct sa laddr_ {};
    std::unique_ptr<sipstack::SipUdpSocket> socket_;
    struct udp_sock* transport_socket_ = nullptr;
    std::vector<std::pair<std::uint16_t, int>> unreachable_;  // loop thread

    // The reports of unreachable destinations, once there are `count`.
    std::vector<std::pair<std::uint16_t, int>> reports(std::size_t count) {
        std::vector<std::pair<std::uint16_t, int>> out;
        (void)testsupport::wait_until(std::to_string(count) + " unreachable report(s)", 5s, [&] {
            (void)loop_.run([&] { out = unreachable_; });
            return out.size() >= count;
        });
        return out;
    }
};

TEST_F(SipUdpSocketTest, ASendRightAfterAnotherDestinationsIcmpErrorStillGoesOut) {
    UdpReceiver closed;
    const std::uint16_t closed_port = closed.port();
    closed.close();
    UdpReceiver peer;

    const auto results = send_in_one_turn({closed_port, peer.port()}, "SIP/2.0 200 OK\r\n\r\n");
    EXPECT_EQ(results, (std::vector<int>{0, 0}));
    EXPECT_EQ(peer.next(), "SIP/2.0 200 OK\r\n\r\n");
    EXPECT_EQ(reports(1), (std::vector<std::pair<std::uint16_t, int>>{{closed_port, ECONNREFUSED}}));
}

TEST_F(SipUdpSocketTest, ASendRefusedForItsOwnDestinationsErrorFails) {
    UdpReceiver closed;
    const std::uint16_t closed_port = closed.port();
    closed.close();

    const auto results = send_in_one_turn({closed_port, closed_port}, "OPTIONS sip:x SIP/2.0\r\n\r\n");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], ECONNREFUSED);
    EXPECT_EQ(reports(1), (std::vector<std::pair<std::uint16_t, int>>{{closed_port, ECONNREFUSED}}));
}

}  // namespace
