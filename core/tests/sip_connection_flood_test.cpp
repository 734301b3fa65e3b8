// The headless host against peers that open TCP connections to it by the
// thousand: 10,000 attempts from one address, then 1,100 held open from
// eleven (each with one OPTIONS). The host keeps to its counts, and the
// user still places a call and takes one the PBX routes to them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_process.h"
#include "support/kamailio.h"
#include "support/sipp.h"
#include "support/sipp_scenarios.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::Kamailio;
using testsupport::Sipp;

// A connection from `source` to 127.0.0.1:`port`; -1 when it was not made.
int connect_from(const std::string& source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        // The socket is closed on this path, so a caller that gets -1 has nothing to clean up.
        return -1;
    }
    return fd;
}

// Owns its descriptors and closes them when it goes out of scope, so how long the connections stay
// open depends on where it is declared. A copy would close the same numbers again; pass the inner
// vector by reference instead.
struct Fds {
    std::vector<int> fds;
    ~Fds() { close_all(); }
    void close_all() {
        for (int fd : fds) ::close(fd);
        // Emptied so that the destructor, coming after an early call, does not close numbers that
        // may be in use again.
        fds.clear();
    }
};

// The number n goes into the branch, the tag and the Call-ID, so that each request is a
// transaction of its own. The port for the Via is asked from the socket, because the kernel chose
// it at connect time.
std::string options_from(const std::string& source, int fd, std::uint16_t to, int n) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    const unsigned port = ntohs(local.sin_port);
    return fmt::format(
        "OPTIONS sip:alice@127.0.0.1:{0} SIP/2.0\r\nVia: SIP/2.0/TCP {1}:{2};branch=z9hG4bKflood{3}\r\n"
        "From: <sip:flood@{1}>;tag=f{3}\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: flood{3}@{1}\r\n"
        "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
        to, source, port, n);
}

// How the connections ended up within `timeout` (or once `enough` of them
// did): answered (a status line came), closed by the host, or neither.
struct Outcomes {
    std::size_t answered = 0;
    std::size_t closed = 0;
    std::size_t silent = 0;
};

// Polls the undecided connections together and drops each one as soon as its fate is known, so an
// answered one is not watched for a later close. The count is compared with enough only between
// polls, so the sum may pass it.
Outcomes outcomes_of(const std::vector<int>& fds, std::chrono::milliseconds timeout, std::size_t enough) {
    Outcomes out;
    std::vector<pollfd> waiting;
    for (int fd : fds) waiting.push_back({fd, POLLIN, 0});
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!waiting.empty() && out.answered + out.closed < enough) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is worked out anew each round. It must not reach poll as a negative
        // number, which would mean waiting without end.
        if (left.count() <= 0 || ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) <= 0) break;
        std::vector<pollfd> still;
        for (const auto& p : waiting) {
            // poll reports hang-ups and errors unasked, so a connection cut by the host gets past
            // this line too.
            if (!p.revents) {
                still.push_back(p);
                continue;
            }
            char buf[2048];
            const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
            // An orderly end reads as 0 and a reset as -1; both count as closed.
            if (n <= 0) ++out.closed;
            else if (std::string(buf, static_cast<std::size_t>(n)).rfind("SIP/2.0 200", 0) == 0) ++out.answered;
            else still.push_back(p);
        }
        waiting = std::move(still);
    }
    // Whatever is undecided at the end is silent, so the three counts add up to the number of
    // connections passed in.
    out.silent = waiting.size();
    return out;
}

std::string uas_answers_until_our_bye() {
    const std::string response = R"(
SIP/2.0 {}
[last_Via:]
[last_From:]
[last_To:]{}
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>
)";
    // Only the answer to the INVITE adds a tag. The BYE's To already carries it, and [last_To:]
    // copies it, so the second use of the template leaves that place empty. The braces are filled
    // in here, the square brackets by sipp.
    const std::string tag = ";tag=[pid]SIPpTag01[call_number]";
    return testsupport::scenario(
        "<recv request=\"INVITE\"/>\n" +
        testsupport::send(fmt::format(fmt::runtime(response), "200 OK", tag) +
                              "Content-Type: application/sdp\nContent-Length: [len]\n\n" + testsupport::kSippSdp,
                          true) +
        "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" +
        testsupport::send(fmt::format(fmt::runtime(response), "200 OK", "") + "Content-Length: 0\n\n"));
}

// sipp calls alice through the registrar and hangs up once answered.
std::string uac_calls_and_hangs_up() {
    // The provisional answers are optional, since the test does not depend on them. rrs stores the
    // route set from the 200, so that the ACK and the BYE can follow the path through the
    // registrar. The short pause keeps the call up before the hang-up.
    return testsupport::scenario(
        testsupport::send(testsupport::kUacInvite, true) +
        "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
        "<recv response=\"200\" rrs=\"true\"/>\n" +
        testsupport::send(testsupport::uac_in_dialog("ACK", 1)) + "<pause milliseconds=\"300\"/>\n" +
        testsupport::send(testsupport::uac_in_dialog("BYE", 2), true) + "<recv response=\"200\"/>\n");
}

bool call_state(const json& line, const std::string& state) {
    // Lines without an event fall back to the empty text and fail the first comparison, so the
    // payload is read only for this event.
    return line.value("event", "") == "sip:call_state_changed" && line["payload"]["state"] == state;
}

TEST(ConnectionFlood, AfterThousandsOfConnectionsTheUserStillPlacesACallAndTakesOneFromThePbx) {
    Kamailio registrar(Kamailio::Options{.routes_calls = true});
    testsupport::TempDir home;
    // Started with the soft descriptor limit a desktop session gives (1,024),
    // which the host raises to the hard one.
    rlimit ours{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
    ASSERT_GE(ours.rlim_max, 4096u) << "the test needs a hard limit above 1,024";
    rlimit desktop = ours;
    // Only the soft limit goes down; with the hard one kept, the host is able to raise its own.
    desktop.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
    auto host_ptr = std::make_unique<HeadlessProcess>(
        HeadlessProcess::Options{home.path(), {"--sip-bind", "127.0.0.1", "--audio", "null"}, {}});
    // The host has inherited the low limit by now. The test takes its own back, since it will hold
    // more than 1,024 descriptors itself.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &ours), 0);
    HeadlessProcess& host = *host_ptr;
    const json account = {{"id", "a"},           {"displayName", "Alice"},   {"sipUser", "alice"},
                          {"sipDomain", "127.0.0.1"}, {"sipPassword", "alicepw"}, {"transport", "TCP"},
                          {"port", registrar.udp_port()}};
    // A null "ok" only says that the request was accepted. The registration's result comes later
    // as an event, hence the wait that follows.
    ASSERT_EQ(host.request("sip_register", {{"account", account}})["ok"], nullptr);
    ASSERT_TRUE(host.wait_line(
        [](const json& l) {
            return l.value("event", "") == "sip:registration_state" && l["payload"]["state"] == "registered";
        },
        15s))
        << host.stderr_text();
    // Our TCP listener, as the REGISTER's Contact names it.
    std::uint16_t port = 0;
    const std::string contact = "Contact: <sip:alice@127.0.0.1:";
    // The trace reaches the buffer on the engine's own thread, after the event.
    ASSERT_TRUE(testsupport::wait_until("the REGISTER in the trace", 5s, [&] {
        const json trace = host.request("sip_get_trace_buffer")["ok"];
        for (const auto& e : trace) {
            const std::string raw = e.value("raw", "");
            // stoi stops at the first character that is no digit, so only the port behind the
            // prefix is read. Without a match port stays 0 and the wait goes on.
            if (const auto at = raw.find(contact); at != std::string::npos)
                port = static_cast<std::uint16_t>(std::stoi(raw.substr(at + contact.size())));
        }
        return port != 0;
    }, 50ms));

    const std::string raised = fmt::format("SIP: descriptor limit {} (it was 1024)", ours.rlim_max);
    std::size_t raised_lines = 0;
    const json start_logs = host.request("get_logs")["ok"];
    // Adds one for each message that begins with the expected text; the host has to say it exactly
    // once.
    for (const auto& e : start_logs) raised_lines += e["message"].get<std::string>().rfind(raised, 0) == 0;
    EXPECT_EQ(raised_lines, 1u) << start_logs.dump();

    // 10,000 attempts from one address, 500 held at a time.
    std::size_t made = 0;
    // Twenty rounds of 500 make the 10,000. The batch closes its descriptors at the end of each
    // round, before the next one starts.
    for (int round = 0; round < 20; ++round) {
        Fds batch;
        for (int i = 0; i < 500; ++i)
            if (int fd = connect_from("127.0.0.2", port); fd >= 0) batch.fds.push_back(fd);
        made += batch.fds.size();
        // Returns once 468 are closed instead of waiting five seconds for the few that stay. No
        // request is sent in these rounds, so nothing gets answered.
        const Outcomes o = outcomes_of(batch.fds, 5s, 500 - 32);
        // All but the address's few are closed at once.
        EXPECT_GE(o.closed, 500u - 32u) << round;
    }
    // Connections the host drops count as well: the kernel completes the handshake before the host
    // accepts and closes them, so connect succeeds.
    EXPECT_EQ(made, 10000u);

    // 1,100 from eleven other addresses, each with one OPTIONS, all kept open.
    Fds held;
    int n = 0;
    // The addresses run from .3 to .13, eleven of them with 100 connections each, and leave out
    // the .2 of the first part.
    for (int a = 3; a < 14; ++a) {
        const std::string source = fmt::format("127.0.0.{}", a);
        for (int i = 0; i < 100; ++i) {
            const int fd = connect_from(source, port);
            ASSERT_GE(fd, 0) << source;
            held.fds.push_back(fd);
            // The host may have closed the connection already. MSG_NOSIGNAL keeps such a send from
            // ending the test with SIGPIPE, and its result is ignored because the outcome is read
            // afterwards.
            const std::string m = options_from(source, fd, port, ++n);
            (void)::send(fd, m.data(), m.size(), MSG_NOSIGNAL);
        }
    }
    const Outcomes o = outcomes_of(held.fds, 10s, held.fds.size());
    // Nobody may be left hanging: with at most 256 answered, at least 844 of the 1,100 have to be
    // closed.
    EXPECT_EQ(o.answered + o.closed, held.fds.size()) << o.silent << " neither answered nor closed";
    EXPECT_LE(o.answered, 256u);
    EXPECT_GE(o.answered, 200u);
    const json logs = host.request("get_logs")["ok"];
    bool told = false;
    for (const auto& e : logs)
        told = told || e["message"].get<std::string>().find("SIP: connection from 127.0.0.") != std::string::npos;
    EXPECT_TRUE(told);

    // With the strangers' connections still open, a call out over TCP...
    Sipp callee(uas_answers_until_our_bye(), Sipp::Transport::Tcp);
    // held lives until the end of the test, so both calls run beside those connections. The
    // reply's "ok" is the call's id, used for the hang-up.
    const auto call = host.request(
        "sip_make_call", {{"accountId", "a"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", callee.port())}});
    ASSERT_TRUE(call.contains("ok")) << call.dump();
    ASSERT_TRUE(host.wait_line([](const json& l) { return call_state(l, "active"); }, 10s)) << callee.messages();
    EXPECT_EQ(host.request("sip_hangup_call", {{"callId", call["ok"]}})["ok"], nullptr);
    // sipp ends with 0 only when its scenario ran to the end, which here includes our BYE, so the
    // wait has to come after the hang-up.
    EXPECT_EQ(callee.wait(), 0) << callee.messages();
    ASSERT_TRUE(host.wait_line([](const json& l) { return call_state(l, "ended"); }, 10s));

    // ...and one the PBX brings in, over a connection of its own.
    Sipp caller(uac_calls_and_hangs_up(), Sipp::Transport::Udp, fmt::format("127.0.0.1:{}", registrar.udp_port()),
                {"-s", "alice"});
    // The call reaches the host through the registrar, and the event carries the id that the
    // answer needs.
    const auto incoming = host.wait_event("sip:incoming_call", 10s);
    ASSERT_TRUE(incoming) << caller.messages() << registrar.log_text();
    EXPECT_EQ(host.request("sip_answer_call", {{"callId", (*incoming)["payload"]["callId"]}})["ok"], nullptr);
    // This time sipp hangs up, so its clean end shows that the host answered both the INVITE and
    // the BYE.
    EXPECT_EQ(caller.wait(), 0) << caller.messages();
    // After all this the host still has to end by itself with status 0.
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
