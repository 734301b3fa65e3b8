// A webhook receiver that takes 1 s over every post, behind 20 calls from
// sipp: their 60 posts are nearly four times what the poster keeps in flight,
// and every one reaches the receiver, late rather than never.

#include <chrono>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_process.h"
#include "support/loopback_http_server.h"
#include "support/silent_registrar.h"
#include "support/sipp.h"
#include "support/sipp_scenarios.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::Sipp;

constexpr int kCalls = 20;
constexpr auto kAnswerDelay = 1s;

TEST(SlowWebhookReceiver, EveryPostOfTwentyCallsArrivesThoughMostWaitInTheQueue) {
    testsupport::LoopbackHttpServer receiver;
    testsupport::ScriptedReply slow = testsupport::ScriptedReply::text(200, "ok");
    slow.delay = kAnswerDelay;
    receiver.answer_all(slow);
    testsupport::SilentRegistrar registrar;
    testsupport::TempDir home;
    HeadlessProcess host(HeadlessProcess::Options{
        home.path(),
        {"--sip-bind", "127.0.0.1", "--audio", "null", "--allow-loopback-port", std::to_string(receiver.port())},
        {}});
    const json account = {{"id", "a1"},          {"displayName", "Alice"}, {"sipUser", "alice"},
                          {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"},  {"port", registrar.port()}};
    ASSERT_EQ(host.request("sip_register", {{"account", account}})["ok"], nullptr);
    const std::uint16_t sip_port = registrar.sender_port();
    ASSERT_NE(sip_port, 0);
    ASSERT_EQ(host.request("set_webhook_config", {{"url", receiver.url("/hook")}})["ok"], nullptr);
    ASSERT_EQ(host.request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);

    // Each call: answered at once, hung up by sipp 50 ms later; at most four
    // at a time, within the engine's eight. sipp calls from the account's PBX
    // address (the registrar's, whose one job is done): auto-answer takes
    // only the PBX's calls, and a stranger's few at a time.
    registrar.release();
    const std::string steps =
        testsupport::send(testsupport::kUacInvite, true) +
        "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
        "<recv response=\"200\" rrs=\"true\"/>\n" +
        testsupport::send(testsupport::uac_in_dialog("ACK", 1)) + "<pause milliseconds=\"50\"/>\n" +
        testsupport::send(testsupport::uac_in_dialog("BYE", 2), true) + "<recv response=\"200\"/>\n";
    Sipp sipp(testsupport::scenario(steps), Sipp::Transport::Udp, fmt::format("127.0.0.1:{}", sip_port),
              {"-s", "alice", "-m", std::to_string(kCalls), "-l", "4", "-r", "40", "-timeout", "60s", "-p",
               std::to_string(registrar.port())});
    // The host's events are read meanwhile, or its output would fill up and stall it.
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((status = sipp.wait(10ms)) < 0 && std::chrono::steady_clock::now() < deadline)
        (void)host.wait_line([](const json&) { return false; }, 100ms);
    ASSERT_EQ(status, 0) << sipp.messages().substr(0, 4000);

    // 60 posts, 16 at a time, 1 s each: about four seconds behind the calls.
    const auto posts = receiver.wait_requests(3 * kCalls, 90s);
    EXPECT_EQ(posts.size(), 3u * kCalls);
    std::map<std::string, int> per_event;
    for (const auto& post : posts) ++per_event[json::parse(post.body)["event"].get<std::string>()];
    EXPECT_EQ(per_event["incoming"], kCalls);
    EXPECT_EQ(per_event["answered"], kCalls);
    EXPECT_EQ(per_event["hangup"], kCalls);
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(host.stderr_text().find("dropped"), std::string::npos);
}

}  // namespace
