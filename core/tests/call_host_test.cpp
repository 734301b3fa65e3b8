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

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sip/media/codecs.h"
#include "support/baresip.h"
#include "support/headless_process.h"
#include "support/loopback_http_server.h"
#include "support/silent_registrar.h"
#include "support/sipp.h"
#include "support/sipp_scenarios.h"
#include "support/stun_server.h"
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

// sipp answers, lets the test play a stranger until its cue, then sends a
// BYE that no dialog matches (its own tag is wrong) and expects our BYE.
std::string uas_answers_then_sends_a_malformed_bye() {
    return scenario(R"(<recv request="INVITE" rrs="true"><action>
<ereg regexp=".*" search_in="hdr" header="From:" assign_to="peer"/>
<ereg regexp=".*" search_in="hdr" header="To:" assign_to="me"/>
</action></recv>
)" + send(uas_response("180 Ringing", kOurTag)) +
                    send(uas_response("200 OK", kOurTag, kSippSdp), true) +
                    "<recv request=\"ACK\"/>\n<recv request=\"INFO\"/>\n" + send(R"(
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

// sipp answers and takes a hold and a resume like uas_takes_hold_and_resume,
// but its descriptions send our audio to `rtp_port`, where the test listens.
std::string uas_holds_with_media_at(std::uint16_t rtp_port) {
    const std::string sdp = fmt::format(
        "v=0\no=sipp 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio {} RTP/AVP 0\n"
        "a=rtpmap:0 PCMU/8000\n",
        rtp_port);
    return scenario("<recv request=\"INVITE\"/>\n" + send(uas_response("180 Ringing", kOurTag)) +
                    send(uas_response("200 OK", kOurTag, sdp), true) +
                    "<recv request=\"ACK\"/>\n<recv request=\"INVITE\"/>\n" +
                    send(uas_response("200 OK", "", sdp + "a=recvonly\n"), true) +
                    "<recv request=\"ACK\"/>\n<recv request=\"INVITE\"/>\n" +
                    send(uas_response("200 OK", "", sdp), true) +
                    "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + send(uas_response("200 OK", "")));
}

// A NOTIFY from sipp (the called party) reporting on our REFER with `frag`.
std::string uas_transfer_notify(int cseq, const std::string& state, const std::string& frag) {
    return send(fmt::format(R"(
NOTIFY [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From:[$me]{}
To:[$peer]
[last_Call-ID:]
CSeq: {} NOTIFY
Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Event: refer
Subscription-State: {}
Content-Type: message/sipfrag;version=2.0
Content-Length: [len]

{}
)",
                            kOurTag, cseq, state, frag),
                true) +
           "<recv response=\"200\"/>\n";
}

// sipp answers, takes our REFER and reports the transfer's call ending with
// `final_frag`; then `after` (what it expects of us next).
std::string uas_is_transferred(const std::string& final_frag, const std::string& after) {
    return scenario(R"(<recv request="INVITE" rrs="true"><action>
<ereg regexp=".*" search_in="hdr" header="From:" assign_to="peer"/>
<ereg regexp=".*" search_in="hdr" header="To:" assign_to="me"/>
</action></recv>
)" + send(uas_response("180 Ringing", kOurTag)) +
                    send(uas_response("200 OK", kOurTag, kSippSdp), true) +
                    "<recv request=\"ACK\"/>\n<recv request=\"REFER\"/>\n" +
                    send(uas_response("202 Accepted", "")) +
                    uas_transfer_notify(1, "active;expires=60", "SIP/2.0 100 Trying") +
                    uas_transfer_notify(2, "terminated;reason=noresource", final_frag) + after);
}

// What sipp expects once the transfer is reported: our BYE, answered.
std::string expects_our_bye() { return "<recv request=\"BYE\"/>\n" + send(uas_response("200 OK", "")); }

// sipp refuses our INVITE as a peer that cannot take its media.
std::string uas_refuses_media() {
    return scenario("<recv request=\"INVITE\"/>\n" +
                    send(R"(
SIP/2.0 488 Not Acceptable Here
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Warning: 399 sipp "no SRTP here"
Content-Length: 0

)") + "<recv request=\"ACK\"/>\n");
}

// sipp asks whether we are there, out of any dialog, as a PBX's qualify check does.
std::string uac_qualifies() {
    return scenario(send(R"(
OPTIONS sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:pbx@[local_ip]:[local_port]>;tag=[pid]q[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

)",
                         true) +
                    "<recv response=\"200\"/>\n");
}

// sipp calls offering telephone events 0-15, and once answered hangs up.
std::string uac_offers_events_then_hangs_up() {
    std::string invite = kUacInvite;
    const std::string line = "m=audio [media_port] RTP/AVP 0\n";
    invite.replace(invite.find(line), line.size(),
                   "m=audio [media_port] RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n");
    return scenario(send(invite, true) +
                    "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
                    "<recv response=\"200\" rrs=\"true\"/>\n" +
                    send(uac_in_dialog("ACK", 1)) + send(uac_in_dialog("BYE", 2), true) + "<recv response=\"200\"/>\n");
}

// sipp calls and expects `code` with nothing else first (a 100 at most).
std::string uac_is_refused_at_once(int code) {
    return scenario(send(kUacInvite, true) + "<recv response=\"100\" optional=\"true\"/>\n" +
                    fmt::format("<recv response=\"{}\"/>\n", code) + send(kUacAckFailure));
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
    // sipp's arguments for calling from the account's PBX address (the
    // registrar's, whose one job is done): auto-answer takes only the PBX's calls.
    std::vector<std::string> from_the_pbx(std::vector<std::string> args = {"-s", "alice"}) {
        registrar_.release();
        args.insert(args.end(), {"-p", std::to_string(registrar_.port())});
        return args;
    }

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

    // The responses with `code` to `method` that we sent, from the trace.
    std::vector<std::string> sent_responses(int code, const std::string& method) {
        std::vector<std::string> out;
        const json trace = host_->request("sip_get_trace_buffer")["ok"];
        for (const auto& e : trace)
            if (e["direction"] == "tx" && e["statusCode"] == code && e["cseqMethod"] == method) out.push_back(e["raw"]);
        return out;
    }

    // The log's warnings that hold `text`.
    std::vector<std::string> warnings_with(const std::string& text) {
        std::vector<std::string> out;
        const json logs = host_->request("get_logs")["ok"];
        for (const auto& e : logs)
            if (e["level"] == "WARN" && e["message"].get<std::string>().find(text) != std::string::npos)
                out.push_back(e["message"]);
        return out;
    }

    // Registers a1 again, with `srtp_mode`. Its REGISTER is refused like the
    // first: one left unanswered would hold the host's exit until its guard.
    void reregister_with_srtp(const std::string& srtp_mode) {
        json account = {{"id", "a1"},          {"displayName", "Alice"}, {"sipUser", "alice"},
                        {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"},  {"port", registrar_.port()},
                        {"srtpMode", srtp_mode}};
        ASSERT_EQ(host_->request("sip_register", {{"account", account}})["ok"], nullptr);
        ASSERT_NE(registrar_.sender_port(), 0);
    }

    std::string call_sipp(const Sipp& sipp) {
        const auto made = host_->request(
            "sip_make_call", {{"accountId", "a1"}, {"destination", fmt::format("sip:bob@127.0.0.1:{}", sipp.port())}});
        EXPECT_TRUE(made.contains("ok")) << made.dump();
        return made.value("ok", "");
    }

    // The call's state event `state` (its answer or media, in order), within `timeout`.
    bool reaches(const std::string& call_id, const std::string& state, std::chrono::milliseconds timeout = 10s) {
        return host_->wait_line(
                   [&](const json& l) {
                       return l.value("event", "") == "sip:call_state_changed" && l["payload"]["state"] == state &&
                              l["payload"]["callId"] == call_id;
                   },
                   timeout)
            .has_value();
    }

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
    Sipp sipp(uac_is_answered_then_hangs_up(1000, 300), Sipp::Transport::Udp, our_address(), from_the_pbx());
    const auto incoming = host_->wait_event("sip:incoming_call", 10s);
    ASSERT_TRUE(incoming) << sipp.messages();
    EXPECT_EQ((*incoming)["payload"]["remoteNumber"], "2001");
    EXPECT_EQ((*incoming)["payload"]["remoteName"], "Ana Maria");
    const auto note = host_->wait_line([](const json& l) { return l.contains("notification"); }, 5s);
    ASSERT_TRUE(note);
    EXPECT_EQ((*note)["notification"]["title"], "Chamada recebida");
    // sipp gives up unless the 200 comes within a second.
    EXPECT_EQ(sipp.wait(), 0) << host_->stderr_text();
    EXPECT_EQ(sent_responses(180, "INVITE").size(), 1u);  // it rang first
    const auto states = states_until_ended();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().first, "ended");
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["direction"], "inbound");
    EXPECT_EQ(rows[0]["id"], (*incoming)["payload"]["callId"]);
}

TEST_F(CallHostTest, AutoAnswerWaitsItsDelay) {
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 2}})["ok"], nullptr);
    Sipp sipp(uac_is_answered_then_hangs_up(6000, 100), Sipp::Transport::Udp, our_address(), from_the_pbx());
    ASSERT_TRUE(host_->wait_event("sip:incoming_call", 10s)) << sipp.messages();
    const auto rang = std::chrono::steady_clock::now();
    auto answered = host_->wait_line(
        [](const json& l) {
            return l.contains("event") && l["event"] == "sip:call_state_changed" && l["payload"]["state"] == "calling";
        },
        10s);
    ASSERT_TRUE(answered) << sipp.messages();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - rang);
    EXPECT_GE(waited.count(), 1500);
    // Both lines reach the test through the host's writer and this process's
    // reader, each of which a loaded machine can hold back for a while (0.56 s
    // late seen while the browser suites started): the bound only has to tell
    // a 2 s delay from one counted twice or from a later moment.
    EXPECT_LE(waited.count(), 3500);
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
}

TEST_F(CallHostTest, DoNotDisturbRefusesWith486WithoutRingingAndWritesNoRow) {
    ASSERT_EQ(host_->request("sip_set_dnd", {{"enabled", true}})["ok"], nullptr);
    Sipp sipp(uac_is_refused_at_once(486), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    EXPECT_FALSE(host_->wait_event("sip:incoming_call", 300ms));
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(sent_responses(180, "INVITE").empty());
    EXPECT_EQ(sent_responses(486, "INVITE").size(), 1u);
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
    testsupport::send_cue(sipp, sip_call_id);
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
    CallWebhookTest() {
        receiver_.answer_all(testsupport::ScriptedReply::text(200, "ok"));
        extra_args_ = {"--allow-loopback-port", std::to_string(receiver_.port())};
    }
    testsupport::LoopbackHttpServer receiver_;
};

}  // namespace

TEST_F(CallWebhookTest, EachCallEventReachesTheWebhookWithItsHeaders) {
    ASSERT_EQ(host_->request("set_webhook_config",
                             {{"url", receiver_.url("/hook")}, {"headers", {{"X-Token", "t1"}, {"X-Site", "desk"}}}})["ok"],
              nullptr);
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    Sipp sipp(uac_is_answered_then_hangs_up(1000, 1200), Sipp::Transport::Udp, our_address(), from_the_pbx());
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

namespace {

long loud(const std::vector<int>& peaks) {
    return std::count_if(peaks.begin(), peaks.end(), [](int peak) { return peak > 1000; });
}

// The RTP a peer would receive from us, caught on a socket of the test's
// own: each PCMU packet's loudest sample.
class RtpEar {
public:
    RtpEar() {
        fd_ = testsupport::bound_udp_socket(&port_);
        EXPECT_GE(fd_, 0);
    }
    ~RtpEar() { ::close(fd_); }
    RtpEar(const RtpEar&) = delete;
    RtpEar& operator=(const RtpEar&) = delete;
    std::uint16_t port() const { return port_; }

    // The peaks of the packets that arrive within `span`, after dropping
    // those that came before; done early once more than `enough_loud` of
    // them were loud (0: never).
    std::vector<int> listen(std::chrono::milliseconds span, long enough_loud = 0) {
        (void)peaks_until(std::chrono::steady_clock::now());
        return peaks_until(std::chrono::steady_clock::now() + span, enough_loud);
    }

private:
    static int ulaw_sample(std::uint8_t u) {
        u = static_cast<std::uint8_t>(~u);
        int t = ((u & 0x0F) << 3) + 0x84;
        t <<= (u & 0x70) >> 4;
        return (u & 0x80) ? 0x84 - t : t - 0x84;
    }

    std::vector<int> peaks_until(std::chrono::steady_clock::time_point end, long enough_loud = 0) {
        std::vector<int> peaks;
        std::uint8_t buf[2048];
        while (enough_loud == 0 || loud(peaks) <= enough_loud) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) != 1) break;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 12 || (buf[0] >> 6) != 2 || (buf[1] & 0x7F) != 0) continue;
            const std::size_t header = 12 + 4 * (buf[0] & 0x0F);
            int peak = 0;
            for (std::size_t i = header; i < static_cast<std::size_t>(n); ++i)
                peak = std::max(peak, std::abs(ulaw_sample(buf[i])));
            peaks.push_back(peak);
        }
        return peaks;
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(CallHostTest, WhileWeHoldACallItsPartyHearsNothingOfUsAndHearsUsAgainAfter) {
    RtpEar ear;
    Sipp sipp(uas_holds_with_media_at(ear.port()), Sipp::Transport::Udp);
    const std::string call_id = call_sipp(sipp);
    ASSERT_TRUE(reaches(call_id, "active")) << sipp.messages();
    ASSERT_TRUE(reaches(call_id, "active")) << sipp.messages();  // its media
    const auto before = ear.listen(1s, 20);
    EXPECT_GT(loud(before), 20) << "our tone goes out while the call is up";

    EXPECT_EQ(host_->request("sip_hold_call", {{"callId", call_id}})["ok"], nullptr);
    ASSERT_TRUE(reaches(call_id, "held")) << sipp.messages();
    std::this_thread::sleep_for(200ms);  // what was on its way already
    // A tone still going out would be some 40 packets in this time.
    const auto held = ear.listen(800ms);
    EXPECT_EQ(loud(held), 0) << held.size() << " packets during the hold";

    EXPECT_EQ(host_->request("sip_unhold_call", {{"callId", call_id}})["ok"], nullptr);
    ASSERT_TRUE(reaches(call_id, "active")) << sipp.messages();
    const auto after = ear.listen(1s, 20);
    EXPECT_GT(loud(after), 20) << "our tone returns after the hold";
    EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
}

TEST_F(CallHostTest, BlindTransferThatSucceedsEndsTheCallWithBye) {
    Sipp sipp(uas_is_transferred("SIP/2.0 200 OK", expects_our_bye()), Sipp::Transport::Udp);
    const std::string call_id = call_sipp(sipp);
    ASSERT_TRUE(reaches(call_id, "active")) << sipp.messages();
    ASSERT_EQ(host_->request("sip_transfer_call", {{"callId", call_id}, {"destination", "3001"}})["ok"], nullptr);
    ASSERT_TRUE(reaches(call_id, "ended")) << sipp.messages();
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();  // our BYE came and was answered
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], call_id);
    EXPECT_EQ(rows[0]["direction"], "outbound");
    EXPECT_TRUE(rows[0]["answeredAt"].is_string());
}

TEST_F(CallHostTest, FailedTransferKeepsTheCall) {
    Sipp sipp(uas_is_transferred("SIP/2.0 486 Busy Here", expects_our_bye()), Sipp::Transport::Udp);
    const std::string call_id = call_sipp(sipp);
    ASSERT_TRUE(reaches(call_id, "active")) << sipp.messages();
    ASSERT_EQ(host_->request("sip_transfer_call", {{"callId", call_id}, {"destination", "3001"}})["ok"], nullptr);
    const auto final_status = host_->wait_line(
        [](const json& l) { return l.value("event", "") == "sip:transfer_status" && l["payload"]["final"] == true; },
        10s);
    ASSERT_TRUE(final_status) << sipp.messages();
    EXPECT_EQ((*final_status)["payload"]["statusCode"], 486);
    // A host that took the failure for success would hang up from the handler
    // of that last NOTIFY, right behind its report: half a second covers it.
    EXPECT_FALSE(reaches(call_id, "ended", 500ms));
    EXPECT_TRUE(host_->request("sip_get_call_info", {{"callId", call_id}}).contains("ok"));
    EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
}

TEST_F(CallHostTest, AttendedTransferThatSucceedsEndsTheTransferredCall) {
    Sipp transferee(uas_is_transferred("SIP/2.0 200 OK", expects_our_bye()), Sipp::Transport::Udp);
    Sipp target(uas_answers_until_our_bye(), Sipp::Transport::Udp);
    const std::string a = call_sipp(transferee);
    ASSERT_TRUE(reaches(a, "active")) << transferee.messages();
    const std::string b = call_sipp(target);
    ASSERT_TRUE(reaches(b, "active")) << target.messages();
    ASSERT_EQ(host_->request("sip_attended_transfer", {{"callId", a}, {"targetCallId", b}})["ok"], nullptr);
    ASSERT_TRUE(reaches(a, "ended")) << transferee.messages();
    EXPECT_EQ(transferee.wait(), 0) << transferee.messages();
    EXPECT_NE(transferee.messages().find("Replaces="), std::string::npos);
    bool row_of_a = false;
    for (const auto& row : history()) row_of_a |= row["id"] == a;
    EXPECT_TRUE(row_of_a);
    // The target's own call is its to end once the transferee replaces it.
    EXPECT_TRUE(host_->request("sip_get_call_info", {{"callId", b}}).contains("ok"));
    EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", b}})["ok"], nullptr);
    EXPECT_EQ(target.wait(), 0) << target.messages();
}

TEST_F(CallHostTest, SrtpRefusalsAreLoggedWithTheirReason) {
    reregister_with_srtp("mandatory");
    // A plain RTP offer to an account that requires SRTP.
    Sipp caller(uac_is_refused(488), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    EXPECT_EQ(caller.wait(), 0) << caller.messages();
    const auto incoming = warnings_with("refused with 488");
    ASSERT_EQ(incoming.size(), 1u) << host_->stderr_text();
    EXPECT_NE(incoming[0].find("SRTP is mandatory"), std::string::npos) << incoming[0];

    // A peer that refuses our SRTP offer.
    Sipp callee(uas_refuses_media(), Sipp::Transport::Udp);
    const std::string call_id = call_sipp(callee);
    ASSERT_TRUE(reaches(call_id, "ended")) << callee.messages();
    EXPECT_EQ(callee.wait(), 0) << callee.messages();
    const auto outgoing = warnings_with("the peer refused our media with 488");
    ASSERT_EQ(outgoing.size(), 1u) << host_->stderr_text();
    EXPECT_NE(outgoing[0].find("SRTP mode mandatory"), std::string::npos) << outgoing[0];
    EXPECT_NE(outgoing[0].find("no SRTP here"), std::string::npos) << outgoing[0];

    // An SRTP-only offer to an account without SRTP.
    reregister_with_srtp("disabled");
    std::string savp_caller = uac_is_refused(488);
    const std::string plain = "m=audio [media_port] RTP/AVP 0\n";
    savp_caller.replace(savp_caller.find(plain), plain.size(),
                        "m=audio [media_port] RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                        "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\n");
    Sipp srtp_caller(savp_caller, Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    EXPECT_EQ(srtp_caller.wait(), 0) << srtp_caller.messages();
    EXPECT_EQ(warnings_with("SRTP is disabled for the account").size(), 1u) << host_->stderr_text();
}

TEST_F(CallHostTest, OutOfDialogOptionsIsAnswered200WithWhatWeTake) {
    Sipp pbx(uac_qualifies(), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    EXPECT_EQ(pbx.wait(), 0) << pbx.messages();
    const auto answers = sent_responses(200, "OPTIONS");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, REFER, NOTIFY, SUBSCRIBE\r\n"), std::string::npos)
        << answers[0];
    EXPECT_NE(answers[0].find("Accept: application/sdp"), std::string::npos) << answers[0];
}

TEST_F(CallHostTest, TheAnswerClaimsOnlyTheTelephoneEventsTheOfferNamed) {
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    Sipp sipp(uac_offers_events_then_hangs_up(), Sipp::Transport::Udp, our_address(), from_the_pbx());
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    const auto answers = sent_responses(200, "INVITE");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("a=rtpmap:101 telephone-event/8000"), std::string::npos) << answers[0];
    EXPECT_NE(answers[0].find("a=fmtp:101 0-15\r\n"), std::string::npos) << answers[0];
    EXPECT_EQ(answers[0].find("0-16"), std::string::npos) << answers[0];
}

// ---- formats named by number, and telephone events at a call's clock ----

// sipp calls with `media` as its offer's media lines; once answered it waits
// for our BYE (`we_hang_up`) or hangs up itself.
std::string uac_offers(const std::string& media, bool we_hang_up) {
    std::string invite = kUacInvite;
    const std::string line = "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
    invite.replace(invite.find(line), line.size(), media);
    std::string steps = send(invite, true) +
                        "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
                        "<recv response=\"200\" rrs=\"true\"/>\n" +
                        send(uac_in_dialog("ACK", 1));
    if (we_hang_up)
        return scenario(steps + "<recv request=\"BYE\"/>\n" + send(R"(
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

)"));
    return scenario(steps + "<pause milliseconds=\"300\"/>\n" + send(uac_in_dialog("BYE", 2), true) +
                    "<recv response=\"200\"/>\n");
}

// sipp answers our call with `media` as its media lines, then waits for our BYE.
std::string uas_answers_with(const std::string& media) {
    std::string sdp = kSippSdp;
    const std::string line = "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
    sdp.replace(sdp.find(line), line.size(), media);
    return scenario("<recv request=\"INVITE\"/>\n" + send(uas_response("180 Ringing", kOurTag)) +
                    send(uas_response("200 OK", kOurTag, sdp), true) + "<recv request=\"ACK\"/>\n" +
                    "<recv request=\"BYE\"/>\n" + send(uas_response("200 OK", "")));
}

// RFC 4566 lets a static payload type go without an rtpmap: an offer of
// PCMU and PCMA by their numbers alone is answered, and an answer that names
// PCMU by its number beside an event with an rtpmap carries our call.
TEST_F(CallHostTest, StaticPayloadTypesWithoutRtpmapCarryCallsBothWays) {
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    Sipp caller(uac_offers("m=audio [media_port] RTP/AVP 0 8\n", false), Sipp::Transport::Udp, our_address(),
                from_the_pbx());
    EXPECT_EQ(caller.wait(), 0) << caller.messages() << host_->stderr_text();
    const auto answers = sent_responses(200, "INVITE");
    ASSERT_EQ(answers.size(), 1u) << host_->stderr_text();
    EXPECT_NE(answers[0].find(" RTP/AVP 0 8\r\n"), std::string::npos) << answers[0];
    EXPECT_NE(answers[0].find("a=rtpmap:0 PCMU/8000\r\n"), std::string::npos) << answers[0];

    Sipp callee(uas_answers_with("m=audio [media_port] RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000\n"),
                Sipp::Transport::Udp);
    const std::string call_id = call_sipp(callee);
    ASSERT_TRUE(reaches(call_id, "active")) << callee.messages() << host_->stderr_text();
    ASSERT_TRUE(reaches(call_id, "active")) << callee.messages();  // its media
    EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
    EXPECT_EQ(callee.wait(), 0) << callee.messages();
}

// The RTP a peer receives from us, caught on a socket of the test's own.
class RtpCatcher {
public:
    struct Packet {
        int pt;
        std::vector<std::uint8_t> payload;
        std::uint32_t ts = 0;
    };
    RtpCatcher() {
        fd_ = testsupport::bound_udp_socket(&port_);
        EXPECT_GE(fd_, 0);
    }
    ~RtpCatcher() { ::close(fd_); }
    RtpCatcher(const RtpCatcher&) = delete;
    RtpCatcher& operator=(const RtpCatcher&) = delete;
    std::uint16_t port() const { return port_; }

    // The packets that arrive within `span`, or until `enough` says so.
    template <class Enough>
    std::vector<Packet> collect(std::chrono::milliseconds span, Enough enough) {
        std::vector<Packet> packets;
        const auto end = std::chrono::steady_clock::now() + span;
        std::uint8_t buf[2048];
        while (!enough(packets)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 12 || (buf[0] >> 6) != 2) continue;
            const std::size_t header = 12 + 4 * (buf[0] & 0x0F);
            if (static_cast<std::size_t>(n) < header) continue;
            packets.push_back({buf[1] & 0x7F, std::vector<std::uint8_t>(buf + header, buf + n),
                               std::uint32_t(buf[4]) << 24 | std::uint32_t(buf[5]) << 16 | std::uint32_t(buf[6]) << 8 | buf[7]});
        }
        return packets;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A wideband call's telephone events go at its audio's clock (RFC 4733),
// under the payload type the peer named for that clock, whichever side
// offered. The peer numbers its formats its own way, as peers do.
TEST_F(CallHostTest, DtmfOnAWidebandCallGoesAtItsClockBothWays) {
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    const std::string wideband = "a=rtpmap:97 speex/16000\na=rtpmap:99 telephone-event/16000\na=fmtp:99 0-15\n";
    for (const bool their_offer : {true, false}) {
        SCOPED_TRACE(their_offer ? "the peer's offer" : "our offer");
        RtpCatcher ear;
        std::unique_ptr<Sipp> peer;
        std::string call_id;
        if (their_offer) {
            const std::string media = fmt::format("m=audio {} RTP/AVP 97 0 99 100\n", ear.port()) + wideband +
                                      "a=rtpmap:100 telephone-event/8000\n";
            peer = std::make_unique<Sipp>(uac_offers(media, true), Sipp::Transport::Udp, our_address(),
                                          from_the_pbx());
            const auto incoming = host_->wait_event("sip:incoming_call", 10s);
            ASSERT_TRUE(incoming) << peer->messages();
            call_id = (*incoming)["payload"]["callId"];
        } else {
            peer = std::make_unique<Sipp>(uas_answers_with(fmt::format("m=audio {} RTP/AVP 97 99\n", ear.port()) + wideband),
                                          Sipp::Transport::Udp);
            call_id = call_sipp(*peer);
        }
        ASSERT_TRUE(reaches(call_id, "active")) << peer->messages();
        // Our audio reaching the peer says the stream is up.
        const auto audio = ear.collect(5s, [](const auto& p) { return p.size() >= 3; });
        ASSERT_GE(audio.size(), 3u) << host_->stderr_text();
        for (const auto& packet : audio) EXPECT_EQ(packet.pt, 97);

        const auto sent = host_->request("sip_send_dtmf", {{"callId", call_id}, {"digits", "1#"}});
        EXPECT_EQ(sent["ok"], nullptr) << sent.dump();
        // Each event ends with packets whose E bit is set; the second digit's end closes the run.
        const auto packets = ear.collect(3s, [](const std::vector<RtpCatcher::Packet>& p) {
            return !p.empty() && p.back().pt == 99 && p.back().payload.size() >= 4 && p.back().payload[0] == 11 &&
                   (p.back().payload[1] & 0x80);
        });
        std::vector<int> digits;
        unsigned longest = 0;
        for (const auto& packet : packets) {
            EXPECT_TRUE(packet.pt == 97 || packet.pt == 99) << packet.pt;
            if (packet.pt != 99 || packet.payload.size() < 4) continue;
            if (digits.empty() || digits.back() != packet.payload[0]) digits.push_back(packet.payload[0]);
            if (packet.payload[1] & 0x80) longest = std::max(longest, unsigned(packet.payload[2] << 8 | packet.payload[3]));
        }
        EXPECT_EQ(digits, (std::vector<int>{1, 11}));
        // The digit and its end packets span some 180 ms: 2880 at 16000 Hz, half that at 8000 Hz.
        EXPECT_GE(longest, 2000u);
        EXPECT_LE(longest, 4000u);
        EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
        EXPECT_EQ(peer->wait(), 0) << peer->messages();
    }
}

// Beside Opus, many peers name telephone events only at 8000 Hz: the
// digits go there, their durations counted at 8000 Hz, rather than not at all.
TEST_F(CallHostTest, DtmfOnAnOpusCallGoesAt8000HzWhenThePeerNamesNoOther) {
    const std::string media_lines = "a=rtpmap:109 opus/48000/2\na=rtpmap:100 telephone-event/8000\na=fmtp:100 0-15\n";
    RtpCatcher ear;
    Sipp peer(uas_answers_with(fmt::format("m=audio {} RTP/AVP 109 100\n", ear.port()) + media_lines),
              Sipp::Transport::Udp);
    const std::string call_id = call_sipp(peer);
    ASSERT_TRUE(reaches(call_id, "active")) << peer.messages();
    const auto audio = ear.collect(5s, [](const auto& p) { return p.size() >= 3; });
    ASSERT_GE(audio.size(), 3u) << host_->stderr_text();

    const auto sent = host_->request("sip_send_dtmf", {{"callId", call_id}, {"digits", "5"}});
    EXPECT_EQ(sent["ok"], nullptr) << sent.dump();
    const auto packets = ear.collect(3s, [](const std::vector<RtpCatcher::Packet>& p) {
        return !p.empty() && p.back().pt == 100 && p.back().payload.size() >= 4 && (p.back().payload[1] & 0x80);
    });
    ASSERT_FALSE(packets.empty());
    const auto& end = packets.back();
    ASSERT_EQ(end.pt, 100);
    EXPECT_EQ(end.payload[0], 5);
    const unsigned duration = unsigned(end.payload[2] << 8 | end.payload[3]);
    EXPECT_GE(duration, 1000u);
    EXPECT_LE(duration, 2000u);
    EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
    EXPECT_EQ(peer.wait(), 0) << peer.messages();
}

// What we send in Opus follows the peer's description, whichever side
// offered: its maxaveragebitrate caps our rate and its ptime packs two or
// three 20 ms frames into a packet, the timestamps stepping by the packet.
TEST_F(CallHostTest, OpusGoesOutAtThePeersBitRateAndPacketTime) {
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    for (const bool their_offer : {true, false}) {
        SCOPED_TRACE(their_offer ? "the peer's offer" : "our offer");
        const unsigned ptime = their_offer ? 60 : 40;
        const std::string opus = fmt::format(
            "a=rtpmap:109 opus/48000/2\na=fmtp:109 maxaveragebitrate=12000;stereo=1;sprop-stereo=1\na=ptime:{}\n", ptime);
        RtpCatcher ear;
        std::unique_ptr<Sipp> peer;
        std::string call_id;
        if (their_offer) {
            peer = std::make_unique<Sipp>(uac_offers(fmt::format("m=audio {} RTP/AVP 109 0\n", ear.port()) + opus, true),
                                          Sipp::Transport::Udp, our_address(), from_the_pbx());
            const auto incoming = host_->wait_event("sip:incoming_call", 10s);
            ASSERT_TRUE(incoming) << peer->messages();
            call_id = (*incoming)["payload"]["callId"];
        } else {
            peer = std::make_unique<Sipp>(uas_answers_with(fmt::format("m=audio {} RTP/AVP 109\n", ear.port()) + opus),
                                          Sipp::Transport::Udp);
            call_id = call_sipp(*peer);
        }
        ASSERT_TRUE(reaches(call_id, "active")) << peer->messages();
        const auto packets = ear.collect(6s, [](const auto& p) { return p.size() >= 40; });
        ASSERT_GE(packets.size(), 40u) << host_->stderr_text();
        auto decoder = media::make_decoder({"opus", 48000, 48000, 2, 109, ""});
        testsupport::Pcm heard{48000, {}};
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].pt, 109);
            if (i > 0) EXPECT_EQ(packets[i].ts - packets[i - 1].ts, 48 * ptime) << i;
            const std::size_t before = heard.samples.size();
            EXPECT_TRUE(decoder->decode(packets[i].payload, heard.samples));
            EXPECT_EQ(heard.samples.size() - before, 48 * ptime);
            bytes += packets[i].payload.size();
        }
        // Variable rate reaches its average over seconds, and the first
        // packets run above it; uncapped we send over 25 kbit/s here.
        const double kbits = 8.0 * bytes / (packets.size() * ptime);  // bits per ms
        EXPECT_LT(kbits, 20) << "some 12 kbit/s";
        EXPECT_GT(testsupport::tone_share(heard, 440).first, 0.5);
        EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
        EXPECT_EQ(peer->wait(), 0) << peer->messages();
    }
}

// G.729 is listed but off until the user turns it on; then a peer's offer of
// payload 18 with Annex B is answered without it (we send no silence
// frames), and what we send is two whole 10 ms frames a packet carrying our
// tone, as G.729 decodes it.
TEST_F(CallHostTest, G729IsAnsweredOnlyOnceTurnedOnAndThenWithoutAnnexB) {
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "turned on" : "by default");
        if (on)
            ASSERT_EQ(host_->request("audio_set_codec_priority", {{"codecId", "g729"}, {"priority", 255}})["ok"], nullptr);
        RtpCatcher ear;
        Sipp peer(uac_offers(fmt::format("m=audio {} RTP/AVP 18 0\na=rtpmap:18 G729/8000\na=fmtp:18 annexb=yes\n",
                                         ear.port()),
                             true),
                  Sipp::Transport::Udp, our_address(), from_the_pbx());
        const auto incoming = host_->wait_event("sip:incoming_call", 10s);
        ASSERT_TRUE(incoming) << peer.messages();
        const std::string call_id = (*incoming)["payload"]["callId"];
        ASSERT_TRUE(reaches(call_id, "active")) << peer.messages();
        const auto packets = ear.collect(5s, [](const auto& p) { return p.size() >= 60; });
        ASSERT_GE(packets.size(), 60u) << host_->stderr_text();
        const auto answers = sent_responses(200, "INVITE");
        ASSERT_FALSE(answers.empty());
        const std::string& answer = answers.back();
        if (!on) {
            EXPECT_EQ(answer.find("G729"), std::string::npos) << answer;
            for (const auto& packet : packets) EXPECT_EQ(packet.pt, 0);
        } else {
            EXPECT_NE(answer.find(" RTP/AVP 18"), std::string::npos) << answer;
            EXPECT_NE(answer.find("a=rtpmap:18 G729/8000\r\n"), std::string::npos) << answer;
            EXPECT_NE(answer.find("a=fmtp:18 annexb=no\r\n"), std::string::npos) << answer;
            auto decoder = media::make_decoder({"G729", 8000, 8000, 1, 18, ""});
            testsupport::Pcm heard{8000, {}};
            for (const auto& packet : packets) {
                EXPECT_EQ(packet.pt, 18);
                EXPECT_EQ(packet.payload.size(), 20u);
                EXPECT_TRUE(decoder->decode(packet.payload, heard.samples));
            }
            EXPECT_GT(testsupport::tone_share(heard, 440).first, 0.5);
        }
        EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
        EXPECT_EQ(peer.wait(), 0) << peer.messages();
    }
}

// An RTP/SAVP offer to an account without SRTP is refused as RFC 3264 has
// it (the stream's port 0 in an answer that keeps the offer's transport),
// never taken as plain RTP: here in a re-INVITE of a plain call; a new call
// offering it is refused with 488 (see SrtpRefusalsAreLoggedWithTheirReason).
TEST_F(CallHostTest, AnSavpReofferToAnAccountWithoutSrtpIsRefusedNotAnsweredPlain) {
    ASSERT_EQ(host_->request("set_auto_answer", {{"delaySeconds", 0}})["ok"], nullptr);
    std::string savp = kSippSdp;
    const std::string line = "m=audio [media_port] RTP/AVP 0\n";
    savp.replace(savp.find(line), line.size(),
                 "m=audio [media_port] RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
                 "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\n");
    Sipp peer(scenario(send(kUacInvite, true) +
                       "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
                       "<recv response=\"200\" rrs=\"true\"/>\n" +
                       send(uac_in_dialog("ACK", 1)) + send(uac_in_dialog("INVITE", 2, savp), true) +
                       "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"200\"/>\n" +
                       send(uac_in_dialog("ACK", 2)) + send(uac_in_dialog("BYE", 3), true) +
                       "<recv response=\"200\"/>\n"),
              Sipp::Transport::Udp, our_address(), from_the_pbx());
    EXPECT_EQ(peer.wait(), 0) << peer.messages();
    const auto answers = sent_responses(200, "INVITE");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[1].find("m=audio 0 RTP/SAVP "), std::string::npos) << answers[1];
    EXPECT_EQ(answers[1].find("RTP/AVP"), std::string::npos) << answers[1];
    EXPECT_EQ(answers[1].find("a=crypto"), std::string::npos) << answers[1];
}

}  // namespace
