// What the engine takes from the wire: UDP messages larger than 8 KB whole
// (traced with their text up to 8192 bytes), cut messages and a request line
// after a byte-order mark answered 400, datagrams that are no SIP dropped;
// nothing of it written to standard error outside the log. And an INVITE
// that requires an extension we lack refused with 420 instead of ringing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_process.h"
#include "support/silent_registrar.h"
#include "support/sipp.h"
#include "support/sipp_scenarios.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::SilentRegistrar;
using testsupport::Sipp;

// A bare UDP peer on 127.0.0.1 that sends exactly the bytes it is given.
class UdpPeer {
public:
    UdpPeer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        int size = 1 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t port() const { return port_; }

    void send(std::uint16_t to, const std::string& bytes) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(to);
        ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The status line of the next datagram; nothing in `timeout`.
    std::optional<std::string> status_line(std::chrono::milliseconds timeout = 3s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        std::string buf(65536, '\0');
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n <= 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return buf.substr(0, buf.find("\r\n"));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class WireLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<HeadlessProcess>(
            HeadlessProcess::Options{home_.path(), {"--sip-bind", "127.0.0.1", "--audio", "null"}, {}});
        json account = {{"id", "a"},          {"displayName", ""}, {"sipUser", "alice"},
                        {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"}, {"port", registrar_.port()}};
        ASSERT_EQ(host_->request("sip_register", {{"account", account}})["ok"], nullptr);
        sip_port_ = registrar_.sender_port();
        ASSERT_NE(sip_port_, 0);
    }

    // A request from the peer with `extra` headers and `body` (its
    // Content-Length as given, or the body's own length).
    std::string request(const std::string& method, const std::string& id, const std::string& extra,
                        const std::string& body, std::optional<std::size_t> content_length = std::nullopt) const {
        return fmt::format(
                   "{0} sip:alice@127.0.0.1:{1} SIP/2.0\r\n"
                   "Via: SIP/2.0/UDP 127.0.0.1:{2};branch=z9hG4bK{3}\r\n"
                   "From: <sip:2001@127.0.0.1:{2}>;tag={3}\r\n"
                   "To: <sip:alice@127.0.0.1:{1}>\r\n"
                   "Call-ID: {3}@test\r\n"
                   "CSeq: 1 {0}\r\n"
                   "Max-Forwards: 70\r\n{4}"
                   "Content-Length: {5}\r\n\r\n",
                   method, sip_port_, peer_.port(), id, extra, content_length.value_or(body.size())) +
               body;
    }

    // The raw text of the received message with this Call-ID, as traced.
    std::optional<std::string> traced(const std::string& id) {
        const json trace = host_->request("sip_get_trace_buffer")["ok"];
        for (const auto& e : trace)
            if (e["direction"] == "rx" && e["callId"] == id + "@test") return e["raw"].get<std::string>();
        return std::nullopt;
    }

    testsupport::TempDir home_;
    SilentRegistrar registrar_;
    std::unique_ptr<HeadlessProcess> host_;
    std::uint16_t sip_port_ = 0;
    UdpPeer peer_;
};

TEST_F(WireLimitsTest, LargeMessagesAreReceivedWholeAndCutOnesAnswered400) {
    const std::string big_body = std::string(20000, 'x') + "\r\nend of the body";
    const std::string message = request("MESSAGE", "big-message", "Content-Type: text/plain\r\n", big_body);
    const std::string options = request("OPTIONS", "big-options", "X-Filler: " + std::string(9000, 'o') + "\r\n", "");
    ASSERT_GT(options.size(), 9000u);
    // The trace keeps a message's text up to 8192 bytes; past that the entry
    // is there without it.
    const auto filled_to = [&](const char* id, std::size_t size) {
        const std::size_t bare = request("OPTIONS", id, "X-Filler: \r\n", "").size();
        return request("OPTIONS", id, "X-Filler: " + std::string(size - bare, 'f') + "\r\n", "");
    };
    const std::string at_bound = filled_to("at-bound", 8192);
    const std::string past_bound = filled_to("past-bound", 8193);
    ASSERT_EQ(past_bound.size(), 8193u);
    const struct {
        const char* id;
        const std::string& text;
        std::string raw;
    } cases[] = {{"big-message", message, ""},
                 {"big-options", options, ""},
                 {"at-bound", at_bound, at_bound},
                 {"past-bound", past_bound, ""}};
    for (const auto& [id, text, raw] : cases) {
        peer_.send(sip_port_, text);
        const auto answer = peer_.status_line();
        ASSERT_TRUE(answer) << id;
        EXPECT_EQ(answer->find("SIP/2.0 400"), std::string::npos) << *answer;
        EXPECT_EQ(traced(id), raw) << id;
    }

    // A body shorter than its Content-Length, and a header section cut off
    // in the middle of a line.
    peer_.send(sip_port_, request("OPTIONS", "short-body", "Content-Type: text/plain\r\n", "0123456789", 500));
    EXPECT_EQ(peer_.status_line(), "SIP/2.0 400 Bad Request");
    const std::string whole = request("OPTIONS", "cut-head", "X-Filler: " + std::string(200, 'h') + "\r\n", "");
    peer_.send(sip_port_, whole.substr(0, whole.find("X-Filler") + 50));
    EXPECT_EQ(peer_.status_line(), "SIP/2.0 400 Bad Request");

    // Bytes past the declared body are no part of the message.
    const std::string padded = request("MESSAGE", "padded", "Content-Type: text/plain\r\n", "hello", 5) + "junk";
    peer_.send(sip_port_, padded);
    ASSERT_TRUE(peer_.status_line());
    EXPECT_EQ(traced("padded"), padded.substr(0, padded.size() - 4));

    const json logs = host_->request("get_logs")["ok"];
    std::size_t cut_lines = 0;
    for (const auto& e : logs)
        if (e["level"] == "WARN" && e["message"].get<std::string>().find("answered 400") != std::string::npos)
            ++cut_lines;
    EXPECT_EQ(cut_lines, 2u);
    EXPECT_EQ(host_->finish(), 0);
}

TEST_F(WireLimitsTest, ARequestLineAfterAByteOrderMarkIsAnswered400) {
    peer_.send(sip_port_, "\xEF\xBB\xBF" + request("OPTIONS", "bom", "", ""));
    EXPECT_EQ(peer_.status_line(), "SIP/2.0 400 Malformed Request-Line");
    peer_.send(sip_port_, "\xEF\xBB\xBF" + request("INVITE", "bom-invite", "", ""));
    EXPECT_EQ(peer_.status_line(), "SIP/2.0 400 Malformed Request-Line");
    peer_.send(sip_port_, request("OPTIONS", "no-bom", "", ""));
    EXPECT_EQ(peer_.status_line(), "SIP/2.0 200 OK");
    EXPECT_EQ(host_->finish(), 0);
}

TEST_F(WireLimitsTest, AContentLengthThatIsNoCountIsAnswered400OverUdp) {
    for (const std::string length : {"-5", "abc", "5x", "1 2", "+5"}) {
        std::string text = request("OPTIONS", "bad-length", "", "hello");
        const std::string declared = "Content-Length: 5";
        text.replace(text.find(declared), declared.size(), "Content-Length: " + length);
        peer_.send(sip_port_, text);
        EXPECT_EQ(peer_.status_line(), "SIP/2.0 400 Bad Content-Length") << length;
    }
    // A count is still read as one.
    peer_.send(sip_port_, request("OPTIONS", "good-length", "", "hello"));
    EXPECT_EQ(peer_.status_line(), "SIP/2.0 200 OK");
    EXPECT_EQ(host_->finish(), 0);
}

TEST_F(WireLimitsTest, NothingOfTheSipLibraryReachesStandardErrorOutsideTheLog) {
    ASSERT_EQ(host_->request("set_log_level", {{"level", 5}})["ok"], nullptr);
    // A request no part of the stack takes, a response no transaction
    // waits for, and datagrams that are no SIP message at all.
    peer_.send(sip_port_, request("MESSAGE", "nobody", "Content-Type: text/plain\r\n", "hi"));
    EXPECT_EQ(peer_.status_line(), "SIP/2.0 501 Not Implemented");
    peer_.send(sip_port_, fmt::format("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:{};branch=z9hG4bKstray\r\n"
                                      "From: <sip:a@b>;tag=1\r\nTo: <sip:c@d>;tag=2\r\nCall-ID: stray\r\n"
                                      "CSeq: 9 OPTIONS\r\nContent-Length: 0\r\n\r\n",
                                      sip_port_));
    peer_.send(sip_port_, "hello, this is no SIP at all\r\n");
    EXPECT_FALSE(peer_.status_line(500ms));
    peer_.send(sip_port_, "still no SIP\r\n");
    EXPECT_FALSE(peer_.status_line(500ms));
    EXPECT_EQ(host_->finish(), 0);

    std::istringstream lines(host_->stderr_text());
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // The logger's own lines; the others continue the messages it logs
        // whole at the debug level.
        if (line.rfind("[", 0) == 0) continue;
        EXPECT_EQ(line.find("unhandeled"), std::string::npos) << line;
        EXPECT_EQ(line.find("decode err"), std::string::npos) << line;
    }
    EXPECT_GT(count, 0u);
    const std::string text = host_->stderr_text();
    EXPECT_NE(text.find("[DEBUG pjsip] unhandled MESSAGE from 127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("[DEBUG pjsip] datagram of 14 bytes from 127.0.0.1"), std::string::npos) << text;
}

TEST_F(WireLimitsTest, AnInviteRequiringAnExtensionWeLackIsRefusedWith420) {
    std::string invite = testsupport::kUacInvite;
    const std::string marker = "Max-Forwards: 70\n";
    invite.replace(invite.find(marker), marker.size(), marker + "Require: 100rel, replaces, x-foo\n");
    const std::string steps = testsupport::send(invite, true) + R"(<recv response="100" optional="true"/>
<recv response="420"><action>
<ereg regexp="^ *100rel, x-foo *$" search_in="hdr" header="Unsupported:" check_it="true" assign_to="unsupported"/>
</action></recv>
<Reference variables="unsupported"/>
)" + testsupport::send(testsupport::kUacAckFailure);
    Sipp sipp(testsupport::scenario(steps), Sipp::Transport::Udp, fmt::format("127.0.0.1:{}", sip_port_),
              {"-s", "alice"});
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    // It never rang.
    EXPECT_FALSE(host_->wait_event("sip:incoming_call", 300ms));
    EXPECT_EQ(host_->finish(), 0);
}

}  // namespace
