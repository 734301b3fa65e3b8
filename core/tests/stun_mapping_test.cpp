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

#include "common/log.h"
#include "sip/stack/stack.h"
#include "support/ringing_peer.h"
#include "support/stack_results.h"
#include "support/stun_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RingingPeer;
using testsupport::StunServer;

constexpr const char* kPublicHost = "203.0.113.7";
constexpr std::uint16_t kPortShift = 10000;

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
        ua.stun_servers = stun_servers;
        sipstack::MediaConfig media;
        media.enable_ice = ice;
        media.max_host_candidates = 1;
        ASSERT_EQ(stack_->init(ua, {}, media), sipstack::kSuccess);
        int tid = -1;
        // Nothing calls us: the system picks the port.
        ASSERT_TRUE(got(stack_->add_transport(sipstack::TransportType::Udp, {0}), &tid));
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
        acc.registrar = "sip:127.0.0.1";
        acc.register_on_add = false;
        ASSERT_TRUE(got(stack_->add_account(acc, true), &acc_));
    }

    // The SDP of the first INVITE of a call to a peer that never answers.
    std::string offer() {
        int call = -1;
        EXPECT_TRUE(got(stack_->make_call(acc_, peer_.uri(), {}), &call));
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
    // Only the offer matters here; the call to it is cancelled at shutdown.
    RingingPeer peer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string invite_;
};

TEST_F(StunMappingTest, OfferNamesTheMappedAddressesOfRtpAndRtcp) {
    StunServer server(true, kPublicHost, kPortShift);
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
    StunServer server(false, kPublicHost, kPortShift);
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

TEST_F(StunMappingTest, WithoutAServerNothingIsSent) {
    StunServer server(true, kPublicHost, kPortShift);
    start({});
    const std::string sdp = offer();
    EXPECT_TRUE(server.request_ports().empty());
    EXPECT_NE(sdp.find("c=IN IP4 127.0.0.1\r\n"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("a=candidate"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("a=ice-"), std::string::npos) << sdp;
    EXPECT_TRUE(warnings().empty());
}

// The a=candidate lines of an offer, each cut into its fields.
std::vector<std::vector<std::string>> candidates(const std::string& sdp) {
    std::vector<std::vector<std::string>> out;
    for (std::size_t at = sdp.find("a=candidate:"); at != std::string::npos; at = sdp.find("a=candidate:", at + 1)) {
        const std::string line = sdp.substr(at + 12, sdp.find("\r\n", at) - at - 12);
        std::vector<std::string> fields;
        for (std::size_t from = 0; from <= line.size();) {
            const std::size_t space = std::min(line.find(' ', from), line.size());
            fields.push_back(line.substr(from, space - from));
            from = space + 1;
        }
        out.push_back(fields);
    }
    return out;
}

// With ICE on, the offer carries our credentials and, per socket, one host
// candidate and the reflexive one STUN learnt; the default address (c= and
// m=) is the reflexive one when there is one.
TEST_F(StunMappingTest, IceOfferCarriesAHostCandidatePerSocketAndTheReflexiveOnes) {
    for (const bool with_stun : {false, true}) {
        SCOPED_TRACE(with_stun ? "with STUN" : "without STUN");
        StunServer server(true, kPublicHost, kPortShift);
        start(with_stun ? std::vector<std::string>{server.address()} : std::vector<std::string>{}, true);
        const std::string sdp = offer();
        stack_->destroy();
        stack_.reset();
        invite_.clear();

        const auto ufrag = sdp.find("a=ice-ufrag:");
        const auto pwd = sdp.find("a=ice-pwd:");
        ASSERT_NE(ufrag, std::string::npos) << sdp;
        ASSERT_NE(pwd, std::string::npos) << sdp;
        EXPECT_GE(sdp.find("\r\n", ufrag) - ufrag - 12, 4u);
        EXPECT_GE(sdp.find("\r\n", pwd) - pwd - 10, 22u);
        const auto m = sdp.find("m=audio ");
        const int rtp = std::stoi(sdp.substr(m + 8));
        const auto cands = candidates(sdp);
        ASSERT_EQ(cands.size(), with_stun ? 4u : 2u) << sdp;
        std::vector<std::string> seen;
        for (const auto& c : cands) {
            ASSERT_GE(c.size(), 8u);
            EXPECT_EQ(c[2], "UDP");
            seen.push_back(c[1] + " " + c[7] + " " + c[4] + ":" + c[5]);
        }
        std::sort(seen.begin(), seen.end());
        // With STUN the m= port is the public one, 10000 above the host port.
        const auto host_rtp = static_cast<std::uint16_t>(with_stun ? rtp - kPortShift : rtp);
        auto host_port = [&](int comp) { return static_cast<std::uint16_t>(host_rtp + comp - 1); };
        std::vector<std::string> expected = {fmt::format("1 host 127.0.0.1:{}", host_port(1)),
                                             fmt::format("2 host 127.0.0.1:{}", host_port(2))};
        if (with_stun) {
            for (int comp : {1, 2})
                expected.push_back(fmt::format("{} srflx {}:{}", comp, kPublicHost,
                                               static_cast<std::uint16_t>(host_port(comp) + kPortShift)));
            EXPECT_NE(sdp.find(fmt::format("c=IN IP4 {}\r\n", kPublicHost)), std::string::npos) << sdp;
            EXPECT_NE(sdp.find(fmt::format("raddr 127.0.0.1 rport {}", host_port(1))), std::string::npos) << sdp;
        } else {
            EXPECT_NE(sdp.find("c=IN IP4 127.0.0.1\r\n"), std::string::npos) << sdp;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected) << sdp;
        EXPECT_TRUE(warnings().empty());
    }
}

}  // namespace
