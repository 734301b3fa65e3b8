// Public media addresses from STUN: the libre stack asks a STUN server of the
// test's own on 127.0.0.1 for the mapping of each call's RTP and RTCP sockets
// and offers what it answers; a silent server leaves the local address after
// the bounded wait, with a warning; no server configured sends nothing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/log.h"
#include "sip/stack/stack.h"
#include "support/kamailio.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr const char* kPublicHost = "203.0.113.7";
constexpr std::uint32_t kPublicAddr = 0xCB007107;  // 203.0.113.7
constexpr std::uint16_t kPortShift = 10000;

int bound_udp_socket(std::uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    *port = ntohs(addr.sin_port);
    return fd;
}

// A STUN server written by hand, so that the stack's reading of an answer is
// checked against the wire format rather than against libre's own encoder.
// It maps each source to 203.0.113.7 and the source port plus 10000, or
// stays silent.
class StunServer {
public:
    explicit StunServer(bool answers) : answers_(answers), fd_(bound_udp_socket(&port_)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~StunServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string address() const { return fmt::format("127.0.0.1:{}", port_); }
    std::vector<std::uint16_t> request_ports() {
        std::lock_guard lock(mutex_);
        return ports_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::array<std::uint8_t, 1500> req{};
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            // A Binding request: type 0x0001 and the magic cookie.
            if (n < 20 || req[0] != 0x00 || req[1] != 0x01) continue;
            std::uint32_t cookie;
            std::memcpy(&cookie, &req[4], 4);
            if (ntohl(cookie) != kMagicCookie) continue;
            {
                std::lock_guard lock(mutex_);
                ports_.push_back(ntohs(from.sin_port));
            }
            if (!answers_) continue;
            std::array<std::uint8_t, 32> resp{};
            resp[0] = 0x01;  // Binding success response
            resp[1] = 0x01;
            resp[3] = 12;  // one attribute of 4 + 8 bytes
            std::memcpy(&resp[4], &req[4], 16);  // cookie and transaction id
            resp[20] = 0x00;  // XOR-MAPPED-ADDRESS
            resp[21] = 0x20;
            resp[23] = 8;
            resp[25] = 0x01;  // IPv4
            const std::uint16_t xport = htons(static_cast<std::uint16_t>(ntohs(from.sin_port) + kPortShift) ^
                                              static_cast<std::uint16_t>(kMagicCookie >> 16));
            const std::uint32_t xaddr = htonl(kPublicAddr ^ kMagicCookie);
            std::memcpy(&resp[26], &xport, 2);
            std::memcpy(&resp[28], &xaddr, 4);
            (void)::sendto(fd_, resp.data(), resp.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    bool answers_;
    std::uint16_t port_ = 0;
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::uint16_t> ports_;
    std::thread thread_;
};

// Takes INVITEs and never answers: only the offer matters here.
class SilentPeer {
public:
    SilentPeer() : fd_(bound_udp_socket(&port_)) {}
    ~SilentPeer() { ::close(fd_); }
    std::string uri() const { return fmt::format("sip:carol@127.0.0.1:{}", port_); }

private:
    std::uint16_t port_ = 0;
    int fd_;
};

class StunMappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs::init();
        logs::clear_log_buffer();
    }
    void TearDown() override {
        if (stack_) stack_->destroy();
    }

    void start(const std::vector<std::string>& stun_servers, bool ice = false) {
        stack_ = sipstack::make_libre_stack({"127.0.0.1", "", "null"});
        ASSERT_EQ(stack_->create(), sipstack::kSuccess);
        sipstack::UaConfig ua;
        ua.max_calls = 4;
        ua.user_agent = "Orlentic-test";
        ua.stun_srv = stun_servers;
        sipstack::MediaConfig media;
        media.enable_ice = ice;
        media.ice_max_host_cands = 1;
        ASSERT_EQ(stack_->init(ua, {}, media), sipstack::kSuccess);
        int tid = -1;
        ASSERT_EQ(stack_->transport_create(sipstack::TransportType::Udp, {testsupport::free_port()}, &tid),
                  sipstack::kSuccess);
        sipstack::Module watcher;
        watcher.name = "test-watcher";
        watcher.priority = 100;
        watcher.on_tx_request = [this](const sipstack::SipMessage& m) {
            if (m.method == "INVITE") {
                std::lock_guard lock(mutex_);
                invite_ = m.printed;
                cv_.notify_all();
            }
            return sipstack::kSuccess;
        };
        ASSERT_EQ(stack_->register_module(watcher), sipstack::kSuccess);
        ASSERT_EQ(stack_->start(), sipstack::kSuccess);
        sipstack::AccountConfig acc;
        acc.id = "<sip:alice@127.0.0.1>";
        acc.reg_uri = "sip:127.0.0.1";
        acc.register_on_acc_add = false;
        ASSERT_EQ(stack_->acc_add(acc, true, &acc_), sipstack::kSuccess);
    }

    // The SDP of the first INVITE of a call to a peer that never answers.
    std::string offer() {
        int call = -1;
        EXPECT_EQ(stack_->call_make_call(acc_, peer_.uri(), {}, &call), sipstack::kSuccess);
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 5s, [&] { return !invite_.empty(); });
        const auto body = invite_.find("\r\n\r\n");
        return body == std::string::npos ? invite_ : invite_.substr(body + 4);
    }

    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const auto& e : logs::snapshot_logs())
            if (e.level == logs::level_name(logs::Level::Warn) && e.message.find("STUN") != std::string::npos)
                out.push_back(e.message);
        return out;
    }

    std::unique_ptr<sipstack::Stack> stack_;
    int acc_ = -1;
    SilentPeer peer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string invite_;
};

TEST_F(StunMappingTest, OfferNamesTheMappedAddressesOfRtpAndRtcp) {
    StunServer server(true);
    start({server.address()});
    const std::string sdp = offer();
    auto ports = server.request_ports();
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    // One request from each socket of the pair, the RTP port even.
    ASSERT_EQ(ports.size(), 2u) << sdp;
    const std::uint16_t rtp = ports[0];
    EXPECT_EQ(rtp % 2, 0);
    EXPECT_EQ(ports[1], rtp + 1);
    EXPECT_NE(sdp.find(fmt::format("c=IN IP4 {}\r\n", kPublicHost)), std::string::npos) << sdp;
    const auto shifted = [](int port) { return static_cast<std::uint16_t>(port + kPortShift); };
    EXPECT_NE(sdp.find(fmt::format("m=audio {} RTP/AVP", shifted(rtp))), std::string::npos) << sdp;
    EXPECT_NE(sdp.find(fmt::format("a=rtcp:{} IN IP4 {}\r\n", shifted(rtp + 1), kPublicHost)), std::string::npos)
        << sdp;
    EXPECT_EQ(sdp.find("127.0.0.1"), std::string::npos) << sdp;
    EXPECT_TRUE(warnings().empty());
}

TEST_F(StunMappingTest, SilentServerLeavesTheLocalAddressAfterTheBoundedWaitWithOneWarning) {
    StunServer server(false);
    start({server.address()});
    const std::string sdp = offer();
    auto ports = server.request_ports();
    ASSERT_FALSE(ports.empty());
    const std::uint16_t rtp = *std::min_element(ports.begin(), ports.end());
    // Retransmitted while it waited, then given up.
    EXPECT_GE(std::count(ports.begin(), ports.end(), rtp), 3);
    EXPECT_NE(sdp.find("c=IN IP4 127.0.0.1\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find(fmt::format("m=audio {} RTP/AVP", rtp)), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("a=rtcp:"), std::string::npos) << sdp;
    EXPECT_EQ(warnings(), (std::vector<std::string>{fmt::format(
                              "STUN binding with {} failed (no answer within 2000 ms); the call offers its local "
                              "address 127.0.0.1:{}",
                              server.address(), rtp)}));
}

TEST_F(StunMappingTest, WithoutAServerNothingIsSentAndIceAskedForChangesNothing) {
    StunServer server(true);
    start({}, true);
    const std::string sdp = offer();
    EXPECT_TRUE(server.request_ports().empty());
    EXPECT_NE(sdp.find("c=IN IP4 127.0.0.1\r\n"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("a=candidate"), std::string::npos) << sdp;
    EXPECT_TRUE(warnings().empty());
    int ice_lines = 0;
    for (const auto& e : logs::snapshot_logs())
        if (e.message == "ICE is not available; calls offer host or STUN addresses only") ++ice_lines;
    EXPECT_EQ(ice_lines, 1);
}

}  // namespace
