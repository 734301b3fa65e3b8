// Calls through the headless host against sipp on 127.0.0.1: an outgoing
// call's events and history row, incoming calls announced, refused under
// do-not-disturb, auto-answered, and cancelled before an answer, and a BYE
// for a live call from a peer that is not the call's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/http_receiver.h"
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
using testsupport::kSippSdp;
using testsupport::kUacAckFailure;
using testsupport::kUacInvite;
using testsupport::scenario;
using testsupport::send;
using testsupport::uac_cancels;
using testsupport::uac_in_dialog;
using testsupport::uac_is_refused;

// ---- sipp scenarios -------------------------------------------------------

std::string uas_response(const std::string& status, const std::string& to_suffix, const std::string& body = "") {
    std::string head = fmt::format(R"(
SIP/2.0 {}
[last_Via:]
[last_From:]
[last_To:]{}
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>
)",
                                   status, to_suffix);
    if (body.empty()) return head + "Content-Length: 0\n\n";
    return head + "Content-Type: application/sdp\nContent-Length: [len]\n\n" + body;
}

const std::string kOurTag = ";tag=[pid]SIPpTag01[call_number]";

// sipp rings, answers and plays sipp's own recorded audio until our BYE.
std::string uas_answers_until_our_bye() {
    return scenario("<recv request=\"INVITE\"/>\n" + send(uas_response("180 Ringing", kOurTag)) +
                    send(uas_response("200 OK", kOurTag, kSippSdp), true) +
                    "<recv request=\"ACK\"><action><exec play_pcap_audio=\"/usr/share/sip-tester/g711a.pcap\"/>"
                    "</action></recv>\n<recv request=\"BYE\"/>\n" +
                    send(uas_response("200 OK", "")));
}

// sipp answers, lets the test play a stranger for two seconds, then sends a
// BYE that no dialog matches (its own tag is wrong) and expects our BYE.
std::string uas_answers_then_sends_a_malformed_bye() {
    return scenario(R"(<recv request="INVITE" rrs="true"><action>
<ereg regexp=".*" search_in="hdr" header="From:" assign_to="peer"/>
<ereg regexp=".*" search_in="hdr" header="To:" assign_to="me"/>
</action></recv>
)" + send(uas_response("180 Ringing", kOurTag)) +
                    send(uas_response("200 OK", kOurTag, kSippSdp), true) +
                    "<recv request=\"ACK\"/>\n<pause milliseconds=\"2000\"/>\n" + send(R"(
BYE [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From:[$me];tag=not-the-dialogs
To:[$peer]
[last_Call-ID:]
CSeq: 1 BYE
Max-Forwards: 70
Content-Length: 0

)") + "<recv response=\"481\" optional=\"true\"/>\n<recv request=\"BYE\"/>\n" +
                    send(uas_response("200 OK", "")));
}

// sipp answers, takes a hold and a resume (answering the hold with recvonly),
// then our BYE.
std::string uas_takes_hold_and_resume() {
    const std::string recvonly = std::string(kSippSdp) + "a=recvonly\n";
    return scenario("<recv request=\"INVITE\"/>\n" + send(uas_response("180 Ringing", kOurTag)) +
                    send(uas_response("200 OK", kOurTag, kSippSdp), true) +
                    "<recv request=\"ACK\"/>\n<recv request=\"INVITE\"/>\n" +
                    send(uas_response("200 OK", "", recvonly), true) +
                    "<recv request=\"ACK\"/>\n<recv request=\"INVITE\"/>\n" +
                    send(uas_response("200 OK", "", kSippSdp), true) + "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" +
                    send(uas_response("200 OK", "")));
}

// sipp calls; once answered it waits `hold_ms`, then hangs up.
std::string uac_is_answered_then_hangs_up(int answer_timeout_ms, int hold_ms) {
    return scenario(send(kUacInvite, true) +
                    "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n" +
                    fmt::format("<recv response=\"200\" rrs=\"true\" timeout=\"{}\"/>\n", answer_timeout_ms) +
                    send(uac_in_dialog("ACK", 1)) + fmt::format("<pause milliseconds=\"{}\"/>\n", hold_ms) +
                    send(uac_in_dialog("BYE", 2), true) + "<recv response=\"200\"/>\n");
}

// The text of one member of a zip; empty when it is not there.
std::string bundle_member(const std::string& path, const std::string& name) {
    int status = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &status);
    if (!archive) return {};
    std::string text;
    zip_stat_t st;
    if (zip_stat(archive, name.c_str(), 0, &st) == 0) {
        if (zip_file_t* file = zip_fopen(archive, name.c_str(), 0)) {
            text.resize(st.size);
            if (zip_fread(file, text.data(), st.size) < 0) text.clear();
            zip_fclose(file);
        }
    }
    zip_close(archive);
    return text;
}

class CallHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> args = {"--sip-bind", "127.0.0.1", "--audio", "null:tone=440"};
        args.insert(args.end(), extra_args_.begin(), extra_args_.end());
        host_ = std::make_unique<HeadlessProcess>(HeadlessProcess::Options{tmp_.path(), args, {}});
        ASSERT_EQ(host_->request("sip_initialize")["ok"], nullptr);
        json account = {{"id", "a1"},          {"displayName", "Alice"}, {"sipUser", "alice"},
                        {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"},  {"port", registrar_.port()}};
        ASSERT_EQ(host_->request("sip_register", {{"account", account}})["ok"], nullptr);
        sip_port_ = registrar_.sender_port();
        ASSERT_NE(sip_port_, 0);
    }
    void TearDown() override {
        if (host_) EXPECT_EQ(host_->finish(), 0);
    }

    std::string our_address() const { return fmt::format("127.0.0.1:{}", sip_port_); }

    // Call state events until "ended" (or the time-out), as (state, callId).
    std::vector<std::pair<std::string, std::string>> states_until_ended(std::chrono::milliseconds timeout = 15s) {
        std::vector<std::pair<std::string, std::string>> out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto e = host_->wait_event("sip:call_state_changed", 1s);
            if (!e) continue;
            out.emplace_back((*e)["payload"]["state"], (*e)["payload"]["callId"]);
            if (out.back().first == "ended") break;
        }
        return out;
    }

    json history() { return host_->request("get_call_history", {{"limit", 50}, {"offset", 0}})["ok"]; }

    std::vector<std::string> extra_args_;
    testsupport::TempDir tmp_;
    SilentRegistrar registrar_;
    std::unique_ptr<HeadlessProcess> host_;
    std::uint16_t sip_port_ = 0;
};

TEST_F(CallHostTest, OutgoingCallEventsInOrderAndItsRowExistsWhenHangupReturns) {
    Sipp sipp(uas_answers_until_our_bye(), Sipp::Transport::Udp);
    const auto made = host_->request(
        "sip_make_call", {{"accountId", "a1"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", sipp.port())}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const std::string call_id = made["ok"];
    ASSERT_EQ(call_id.size(), 36u);

    std::vector<std::pair<std::string, std::string>> states;
    while (states.size() < 5) {
        auto e = host_->wait_event("sip:call_state_changed", 10s);
        ASSERT_TRUE(e) << sipp.messages();
        states.emplace_back((*e)["payload"]["state"], (*e)["payload"]["callId"]);
    }
    // The live call is in the diagnostics bundle, with its levels on the way.
    EXPECT_TRUE(host_->wait_event("sip:audio_level", 5s));
    const std::string bundle = (tmp_.path() / "diag.zip").string();
    ASSERT_TRUE(host_->request("diag_save_bundle", {{"path", bundle}}).contains("ok"));
    const std::string call_member = bundle_member(bundle, "calls/" + call_id + ".txt");
    EXPECT_NE(call_member.find("---- StreamStats (computed) ----"), std::string::npos);
    EXPECT_EQ(call_member.find("failed"), std::string::npos) << call_member;

    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
    const auto rows = history();  // asked right after the answer to the hang-up
    auto rest = states_until_ended(5s);
    states.insert(states.end(), rest.begin(), rest.end());

    const std::vector<std::string> expected = {"calling", "ringing", "calling", "active", "active", "ended"};
    ASSERT_EQ(states.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(states[i].first, expected[i]) << i;
        EXPECT_EQ(states[i].second, call_id) << i;  // the first too, though it came before make-call returned
    }

    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["id"], call_id);
    EXPECT_EQ(rows[0]["direction"], "outbound");
    EXPECT_EQ(rows[0]["remoteNumber"], fmt::format("bob@127.0.0.1:{}", sipp.port()));
    EXPECT_GE(rows[0]["durationSeconds"].get<int>(), 1);
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
}

TEST_F(CallHostTest, HoldAndResumeReportHeldThenActive) {
    Sipp sipp(uas_takes_hold_and_resume(), Sipp::Transport::Udp);
    const auto made = host_->request(
        "sip_make_call", {{"accountId", "a1"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", sipp.port())}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const std::string call_id = made["ok"];
    auto state_is = [&](const std::string& state) {
        return [state, call_id](const json& l) {
            return l.contains("event") && l["event"] == "sip:call_state_changed" && l["payload"]["state"] == state &&
                   l["payload"]["callId"] == call_id;
        };
    };
    ASSERT_TRUE(host_->wait_line(state_is("active"), 10s)) << sipp.messages();
    ASSERT_TRUE(host_->wait_line(state_is("active"), 10s)) << sipp.messages();  // its media
    EXPECT_EQ(host_->request("sip_hold_call", {{"callId", call_id}})["ok"], nullptr);
    ASSERT_TRUE(host_->wait_line(state_is("held"), 10s)) << sipp.messages();
    EXPECT_EQ(host_->request("sip_unhold_call", {{"callId", call_id}})["ok"], nullptr);
    ASSERT_TRUE(host_->wait_line(state_is("active"), 10s)) << sipp.messages();
    EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    const std::string wire = sipp.messages();
    const auto held = wire.find("a=sendonly");
    ASSERT_NE(held, std::string::npos);
    EXPECT_NE(wire.find("a=sendrecv", held), std::string::npos);
}

TEST_F(CallHostTest, IncomingCallIsAnnouncedAndAutoAnsweredAtOnce) {
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    Sipp sipp(uac_is_answered_then_hangs_up(1000, 300), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    const auto incoming = host_->wait_event("sip:incoming_call", 10s);
    ASSERT_TRUE(incoming) << sipp.messages();
    EXPECT_EQ((*incoming)["payload"]["remoteNumber"], "2001");
    EXPECT_EQ((*incoming)["payload"]["remoteName"], "Ana Maria");
    const auto note = host_->wait_line([](const json& l) { return l.contains("notification"); }, 5s);
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)["notification"]["title"], "Chamada recebida");
    // sipp gives up unless the 200 comes within a second.
    EXPECT_EQ(sipp.wait(), 0) << host_->stderr_text();
    const auto states = states_until_ended();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().first, "ended");
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["direction"], "inbound");
    EXPECT_EQ(rows[0]["id"], (*incoming)["payload"]["callId"]);
}

TEST_F(CallHostTest, AutoAnswerWaitsItsDelay) {
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 3}})["ok"], nullptr);
    Sipp sipp(uac_is_answered_then_hangs_up(6000, 100), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    ASSERT_TRUE(host_->wait_event("sip:incoming_call", 10s)) << sipp.messages();
    const auto rang = std::chrono::steady_clock::now();
    auto answered = host_->wait_line(
        [](const json& l) {
            return l.contains("event") && l["event"] == "sip:call_state_changed" && l["payload"]["state"] == "calling";
        },
        10s);
    ASSERT_TRUE(answered) << sipp.messages();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - rang);
    EXPECT_GE(waited.count(), 2500);
    EXPECT_LE(waited.count(), 3500);
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
}

TEST_F(CallHostTest, DoNotDisturbRefusesWith486AndWritesNoRow) {
    ASSERT_EQ(host_->request("sip_set_dnd", {{"enabled", true}})["ok"], nullptr);
    Sipp sipp(uac_is_refused(486), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    EXPECT_FALSE(host_->wait_event("sip:incoming_call", 300ms));
    EXPECT_TRUE(history().empty());
}

TEST_F(CallHostTest, CallCancelledBeforeAnswerIsMissedWithOneNotification) {
    Sipp sipp(uac_cancels(300), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    ASSERT_TRUE(host_->wait_event("sip:incoming_call", 10s)) << sipp.messages();
    const auto states = states_until_ended();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().first, "ended");
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["direction"], "missed");
    EXPECT_EQ(rows[0]["durationSeconds"], 0);
    int missed = 0;
    while (auto note = host_->wait_line([](const json& l) { return l.contains("notification"); }, 300ms))
        if ((*note)["notification"]["title"] == "Chamada perdida") ++missed;
    EXPECT_EQ(missed, 1);
}

TEST_F(CallHostTest, ByeFromAStrangerLeavesTheCallAndOneFromItsPeerEndsIt) {
    Sipp sipp(uas_answers_then_sends_a_malformed_bye(), Sipp::Transport::Udp);
    const auto made = host_->request(
        "sip_make_call", {{"accountId", "a1"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", sipp.port())}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    const std::string call_id = made["ok"];
    ASSERT_TRUE(host_->wait_line(
        [](const json& l) {
            return l.contains("event") && l["event"] == "sip:call_state_changed" && l["payload"]["state"] == "active";
        },
        10s))
        << sipp.messages();
    std::string sip_call_id;
    const json trace = host_->request("sip_get_trace_buffer")["ok"];
    for (const auto& entry : trace)
        if (entry["cseqMethod"] == "INVITE" && entry["callId"].is_string()) sip_call_id = entry["callId"];
    ASSERT_FALSE(sip_call_id.empty());

    // Knowing the Call-ID is not enough: a BYE from another address changes nothing.
    const int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sip_port_);
    const std::string bye = fmt::format(
        "BYE sip:alice@127.0.0.1:{0} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKstranger1\r\n"
        "From: <sip:bob@127.0.0.1>;tag=stranger\r\nTo: <sip:alice@127.0.0.1>;tag=whatever\r\n"
        "Call-ID: {1}\r\nCSeq: 7 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
        sip_port_, sip_call_id);
    ASSERT_EQ(::sendto(stranger, bye.data(), bye.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bye.size()));
    ::close(stranger);
    EXPECT_FALSE(host_->wait_line(
        [](const json& l) {
            return l.contains("event") && l["event"] == "sip:call_state_changed" && l["payload"]["state"] == "ended";
        },
        700ms));
    EXPECT_TRUE(host_->request("sip_get_call_info", {{"callId", call_id}}).contains("ok"));

    // The call's own peer is heard even when its BYE matches no dialog.
    const auto states = states_until_ended();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), std::make_pair(std::string("ended"), call_id));
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    EXPECT_EQ(history().size(), 1u);
    EXPECT_EQ(host_->finish(), 0);
    const std::string log = host_->stderr_text();
    const std::string line = "malformed BYE intercepted for Call-ID=" + sip_call_id;
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
    host_.reset();
}

}  // namespace

namespace {

class CallWebhookTest : public CallHostTest {
protected:
    CallWebhookTest() { extra_args_ = {"--allow-loopback-port", std::to_string(receiver_.port())}; }
    testsupport::HttpReceiver receiver_;
};

}  // namespace

TEST_F(CallWebhookTest, EachCallEventReachesTheWebhookWithItsHeaders) {
    ASSERT_EQ(host_->request("set_webhook_config",
                             {{"url", receiver_.url("/hook")}, {"headers", {{"X-Token", "t1"}, {"X-Site", "desk"}}}})["ok"],
              nullptr);
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    Sipp sipp(uac_is_answered_then_hangs_up(1000, 1200), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    EXPECT_EQ(sipp.wait(), 0) << host_->stderr_text();

    const auto posts = receiver_.wait_requests(3);
    ASSERT_EQ(posts.size(), 3u) << host_->stderr_text();
    std::map<std::string, json> by_event;
    for (const auto& post : posts) {
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.target, "/hook");
        EXPECT_EQ(post.headers.at("content-type"), "application/json");
        EXPECT_EQ(post.headers.at("x-token"), "t1");
        EXPECT_EQ(post.headers.at("x-site"), "desk");
        const json doc = json::parse(post.body);
        // The compact document, keys in their fixed order.
        EXPECT_EQ(post.body, doc.dump());
        EXPECT_EQ(post.body.rfind("{\"data\":", 0), 0u) << post.body;
        by_event[doc["event"]] = doc;
    }
    ASSERT_EQ(by_event.count("incoming"), 1u);
    ASSERT_EQ(by_event.count("answered"), 1u);
    ASSERT_EQ(by_event.count("hangup"), 1u);
    EXPECT_EQ(by_event["incoming"]["data"].dump(), R"({"name":"Ana Maria","number":"2001"})");
    EXPECT_EQ(by_event["answered"]["data"].dump(), R"({"number":"2001"})");
    const json& hangup = by_event["hangup"]["data"];
    EXPECT_EQ(hangup["direction"], "inbound");
    EXPECT_EQ(hangup["number"], "2001");
    EXPECT_GE(hangup["duration"].get<int>(), 0);
    EXPECT_TRUE(by_event["hangup"]["timestamp"].is_string());
}
