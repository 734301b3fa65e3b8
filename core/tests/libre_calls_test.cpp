// Calls of the libre stack against sipp on 127.0.0.1: outgoing calls that
// ring, connect and end from either side, incoming calls answered, refused or
// cancelled, hold in both directions, and digest authentication of INVITEs.
// The stack is driven directly, the way the engine drives it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "common/log.h"
#include "sip/stack/digest.h"
#include "sip/trace.h"
#include "sip/stack/stack.h"
#include "support/baresip.h"
#include "support/linphone.h"
#include "support/kamailio.h"
#include "support/ringing_peer.h"
#include "support/sipp.h"
#include "support/sipp_scenarios.h"
#include "support/stack_results.h"
#include "support/stun_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using sipstack::CallInfo;
using sipstack::InviteState;
using testsupport::Baresip;
using testsupport::Linphone;
using testsupport::PrivateNetwork;
using testsupport::read_wav;
using testsupport::tone_share;
using testsupport::Sipp;
using testsupport::kSippSdp;
using testsupport::kUacAckFailure;
using testsupport::kUacInvite;
using testsupport::scenario;
using testsupport::send;
using testsupport::uac_cancels;
using testsupport::uac_in_dialog;
using testsupport::uac_is_refused;

const char* state_name(InviteState s) {
    static const char* names[] = {"null", "calling", "incoming", "early", "connecting", "confirmed", "disconnected"};
    return names[static_cast<int>(s)];
}

const char* media_name(sipstack::CallMediaStatus s) {
    static const char* names[] = {"none", "active", "local-hold", "remote-hold", "error"};
    return names[static_cast<int>(s)];
}

// ---- sipp scenarios -------------------------------------------------------

std::string sdp_with(const std::string& attr) { return std::string(kSippSdp) + attr + "\n"; }

// A response of the sipp UAS, its To line as `to` gives it.
std::string uas_reply(const std::string& status, const std::string& body, const char* to) {
    std::string head = fmt::format(R"(
SIP/2.0 {}
[last_Via:]
[last_From:]
{}
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>
)",
                                   status, to);
    if (body.empty()) return head + "Content-Length: 0\n\n";
    return head + "Content-Type: application/sdp\nContent-Length: [len]\n\n" + body;
}

std::string uas_response(const std::string& status, const std::string& body = "") {
    return uas_reply(status, body, "[last_To:];tag=[pid]SIPpTag01[call_number]");
}

// An in-dialog response, whose To already carries our tag.
std::string uas_dialog_response(const std::string& status, const std::string& body = "") {
    return uas_reply(status, body, "[last_To:]");
}

const std::string kRecvInvite = R"(<recv request="INVITE" rrs="true"><action>
<ereg regexp=".*" search_in="hdr" header="From:" assign_to="peer"/>
<ereg regexp=".*" search_in="hdr" header="To:" assign_to="me"/>
</action></recv>
)";

// A BYE from the sipp UAS, after the dialog set up by kRecvInvite.
const std::string kUasBye = R"(
BYE [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From:[$me];tag=[pid]SIPpTag01[call_number]
To:[$peer]
[last_Call-ID:]
CSeq: 1 BYE
Max-Forwards: 70
Content-Length: 0

)";

// sipp answers, then hangs up itself.
std::string uas_answers_and_hangs_up() {
    return scenario(kRecvInvite + send(uas_response("180 Ringing")) + send(uas_response("200 OK", kSippSdp), true) +
                    "<recv request=\"ACK\"/>\n<pause milliseconds=\"300\"/>\n" + send(kUasBye, true) +
                    "<recv response=\"200\"/>\n");
}

// sipp answers, takes a hold and a resume, then our BYE.
std::string uas_takes_hold_and_resume() {
    return scenario("<recv request=\"INVITE\"/>\n" + send(uas_response("180 Ringing")) +
                    send(uas_response("200 OK", kSippSdp), true) + "<recv request=\"ACK\"/>\n<recv request=\"INVITE\"/>\n" +
                    send(uas_dialog_response("200 OK", sdp_with("a=recvonly")), true) +
                    "<recv request=\"ACK\"/>\n<recv request=\"INVITE\"/>\n" +
                    send(uas_dialog_response("200 OK", kSippSdp), true) +
                    "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + send(uas_dialog_response("200 OK")));
}

std::string uas_notify(int cseq, const std::string& frag, const std::string& state) {
    return fmt::format(R"(
NOTIFY [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From:[$me];tag=[pid]SIPpTag01[call_number]
To:[$peer]
[last_Call-ID:]
CSeq: {} NOTIFY
Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>
Event: refer
Subscription-State: {}
Max-Forwards: 70
Content-Type: message/sipfrag
Content-Length: [len]

{}
)",
                       cseq, state, frag);
}

// sipp answers, takes our REFER and reports the transfer's progress, then
// hangs up. With `held_until_cued`, the transfer stays pending until the
// test's cue: a second one asked for meanwhile meets it however slow a loaded
// machine is to ask.
std::string uas_takes_a_transfer(bool held_until_cued = false) {
    std::string bye = kUasBye;
    bye.replace(bye.find("CSeq: 1 BYE"), 11, "CSeq: 4 BYE");
    return scenario(kRecvInvite + send(uas_response("180 Ringing")) + send(uas_response("200 OK", kSippSdp), true) +
                    "<recv request=\"ACK\"/>\n<recv request=\"REFER\"/>\n" + send(uas_dialog_response("202 Accepted")) +
                    (held_until_cued ? "<recv request=\"INFO\"/>\n" : "") +
                    send(uas_notify(2, "SIP/2.0 100 Trying", "active;expires=60"), true) + "<recv response=\"200\"/>\n" +
                    send(uas_notify(3, "SIP/2.0 200 OK", "terminated;reason=noresource"), true) +
                    "<recv response=\"200\"/>\n" + send(bye, true) + "<recv response=\"200\"/>\n");
}

// sipp rings until our CANCEL.
std::string uas_rings_until_cancel() {
    return scenario(R"(<recv request="INVITE"><action>
<ereg regexp=".*" search_in="hdr" header="CSeq:" assign_to="invite_cseq"/>
</action></recv>
)" + send(uas_response("180 Ringing")) +
                    "<recv request=\"CANCEL\"/>\n" + send(uas_response("200 OK")) + send(R"(
SIP/2.0 487 Request Terminated
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
CSeq:[$invite_cseq]
Content-Length: 0

)") + "<recv request=\"ACK\"/>\n");
}

// sipp challenges an INVITE without credentials and answers one with them
// (the test checks the digest itself): in the same call when the retry keeps
// the Call-ID, else as a second call.
std::string uas_challenges(bool retry_in_same_call) {
    std::string challenge = uas_response("401 Unauthorized");
    challenge.insert(challenge.find("Content-Length"),
                     "WWW-Authenticate: Digest realm=\"pbx\", nonce=\"8a1f3c4d\", algorithm=MD5\n");
    const std::string after_challenge =
        retry_in_same_call ? "<recv request=\"ACK\"/>\n" + kRecvInvite : "<recv request=\"ACK\" next=\"done\"/>\n";
    return scenario(R"(<recv request="INVITE" rrs="true"><action>
<ereg regexp="Digest" search_in="hdr" header="Authorization:" assign_to="has_auth"/>
<ereg regexp=".*" search_in="hdr" header="From:" assign_to="peer"/>
<ereg regexp=".*" search_in="hdr" header="To:" assign_to="me"/>
</action></recv>
<nop test="has_auth" next="good"/>
)" + send(challenge) + after_challenge + "<label id=\"good\"/>\n" +
                    send(uas_response("200 OK", kSippSdp), true) +
                    "<recv request=\"ACK\"/>\n<pause milliseconds=\"100\"/>\n" + send(kUasBye, true) +
                    "<recv response=\"200\"/>\n<label id=\"done\"/>\n");
}

// sipp calls, is answered, holds us, then hangs up.
std::string uac_calls_holds_and_hangs_up() {
    return scenario(send(kUacInvite, true) +
                    "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n"
                    "<recv response=\"200\" rrs=\"true\"/>\n" +
                    send(uac_in_dialog("ACK", 1)) + "<pause milliseconds=\"200\"/>\n" +
                    send(uac_in_dialog("INVITE", 2, sdp_with("a=sendonly")), true) +
                    "<recv response=\"200\"/>\n" + send(uac_in_dialog("ACK", 2)) +
                    "<pause milliseconds=\"200\"/>\n" + send(uac_in_dialog("BYE", 3), true) +
                    "<recv response=\"200\"/>\n");
}

// sipp calls, is answered, and waits for our BYE.
std::string uac_waits_for_bye() {
    return scenario(send(kUacInvite, true) +
                    "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n"
                    "<recv response=\"200\" rrs=\"true\"/>\n" +
                    send(uac_in_dialog("ACK", 1)) + "<recv request=\"BYE\"/>\n" + send(uas_dialog_response("200 OK")));
}


// ---- the stack under test -------------------------------------------------

class LibreCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is chosen before the stack binds it: when something takes
        // it in between, the bind fails and the stack is made again on another.
        for (int attempt = 1;; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(make_stack());
            sip_port_ = testsupport::free_port();
            const sipstack::Status bound = bind_transports();
            if (bound == sipstack::kSuccess) break;
            stack_->destroy();
            ASSERT_TRUE(bound == sipstack::from_errno(EADDRINUSE) && attempt < 5) << "transports not bound: " << bound;
        }
        sipstack::Module watcher;
        watcher.name = "test-watcher";
        watcher.priority = 100;
        watcher.on_tx_request = [this](const sipstack::SipMessage& m) {
            if (m.method == "INVITE") record_body("sent INVITE", m.printed);
            return sipstack::kSuccess;
        };
        watcher.on_tx_response = [this](const sipstack::SipMessage& m) {
            if (m.cseq_method == "INVITE" && m.status_code == 200) record_body("sent 200", m.printed);
            if (m.cseq_method == "REFER") record(fmt::format("sent {} to REFER", m.status_code));
            return sipstack::kSuccess;
        };
        ASSERT_EQ(stack_->register_module(watcher), sipstack::kSuccess);
        ASSERT_EQ(stack_->start(), sipstack::kSuccess);
    }

    void make_stack() {
        stack_ = sipstack::make_libre_stack({"127.0.0.1", "", "null:tone=440"});
        ASSERT_EQ(stack_->create(), sipstack::kSuccess);
        sipstack::UaConfig ua;
        ua.max_calls = 4;
        ua.user_agent = "Orlentic-test";
        ua.cb.on_call_state = [this](int id) { on_state(id); };
        ua.cb.on_incoming_call = [this](int acc_id, int id) { on_incoming(acc_id, id); };
        ua.cb.on_call_media_state = [this](int id) {
            CallInfo info;
            if (got(stack_->call_info(id), &info))
                record(fmt::format("media {} {}", id, media_name(info.media_status)));
        };
        ua.cb.on_call_transfer_status = [this](int id, int code, const std::string& text, bool final, bool* cont) {
            record(fmt::format("transfer {} {} {} {}", id, code, text, final ? "final" : "going"));
            if (cont) EXPECT_EQ(*cont, !final);
        };
        sipstack::LoggingConfig log;
        log.level = 2;
        log.console_level = 2;
        ua.stun_servers = stun_servers_;
        ASSERT_EQ(stack_->init(ua, log, media_config_), sipstack::kSuccess);
    }

    // UDP and TCP on the one port.
    sipstack::Status bind_transports() {
        if (auto s = sipstack::status_of(stack_->add_transport(sipstack::TransportType::Udp, {sip_port_})); s != sipstack::kSuccess)
            return s;
        return sipstack::status_of(stack_->add_transport(sipstack::TransportType::Tcp, {sip_port_}));
    }

    void TearDown() override {
        if (stack_) stack_->destroy();
    }

    // `registrar`: the registrar's URI, the one host (with the proxies) whose
    // challenges the credentials answer.
    int add_account(std::vector<sipstack::Credential> creds = {}, const std::string& registrar = "sip:127.0.0.1") {
        sipstack::AccountConfig acc;
        acc.id = "\"Alice\" <sip:alice@127.0.0.1>";
        acc.registrar = registrar;
        acc.register_on_add = false;
        acc.credentials = std::move(creds);
        int id = -1;
        EXPECT_TRUE(got(stack_->add_account(acc, true), &id));
        return id;
    }

    void on_state(int id) {
        CallInfo info;
        if (!got(stack_->call_info(id), &info)) {
            record(fmt::format("state {} without info", id));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            infos_.push_back(info);
        }
        record(fmt::format("state {} {}", id, state_name(info.state)));
    }

    void on_incoming(int acc_id, int id) {
        CallInfo info;
        ASSERT_TRUE(got(stack_->call_info(id), &info));
        {
            std::lock_guard lock(mutex_);
            infos_.push_back(info);
        }
        record(fmt::format("incoming {} acc {} {}", id, acc_id, state_name(info.state)));
        // As the engine refuses under do-not-disturb: inside the callback.
        if (const unsigned code = refuse_with_; code != 0)
            EXPECT_EQ(stack_->hang_up(id, code, ""), sipstack::kSuccess);
    }

    void record(const std::string& entry) {
        std::lock_guard lock(mutex_);
        events_.push_back(entry);
        cv_.notify_all();
    }
    void record_body(const std::string& what, const std::string& printed) {
        std::lock_guard lock(mutex_);
        bodies_.emplace_back(what, printed);
    }

    ::testing::AssertionResult wait_for(const std::string& entry, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return testsupport::wait_until("the event \"" + entry + "\"", timeout, lock, cv_,
                                       [&] { return std::find(events_.begin(), events_.end(), entry) != events_.end(); });
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::pair<std::string, std::string>> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    CallInfo info_when(InviteState state) {
        std::lock_guard lock(mutex_);
        for (const auto& i : infos_)
            if (i.state == state) return i;
        return {};
    }

    std::string peer_uri(const Sipp& sipp, bool tcp) {
        return fmt::format("sip:bob@127.0.0.1:{}{}", sipp.port(), tcp ? ";transport=tcp" : "");
    }
    std::string our_address() const { return fmt::format("127.0.0.1:{}", sip_port_); }

    // The id of the stack's one live call, or -1 when there is not exactly one.
    int only_call() {
        std::vector<int> ids;
        if (!got(stack_->list_calls(8), &ids) || ids.size() != 1) return -1;
        return ids.front();
    }

    std::uint16_t sip_port_ = 0;
    // Set by a derived fixture before SetUp.
    sipstack::MediaConfig media_config_;
    std::vector<std::string> stun_servers_;
    std::unique_ptr<sipstack::Stack> stack_;
    // Set by the test, read by the loop thread's incoming-call callback.
    std::atomic<unsigned> refuse_with_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<CallInfo> infos_;
    std::vector<std::pair<std::string, std::string>> bodies_;
};

class LibreCallsOverTransport : public LibreCallsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LibreCallsOverTransport, OutgoingCallRingsConnectsAndEndsOnTheRemoteBye) {
    const bool tcp = GetParam();
    const int acc = add_account();
    Sipp sipp(uas_answers_and_hangs_up(), tcp ? Sipp::Transport::Tcp : Sipp::Transport::Udp);
    int call = -1;
    sipstack::CallSetting setting;
    setting.user_data = "placed-here";
    ASSERT_TRUE(got(stack_->make_call(acc, peer_uri(sipp, tcp), setting), &call));
    // Raised inside make_call, before it returned, and already known for the caller's.
    const auto returned = events();
    ASSERT_FALSE(returned.empty());
    EXPECT_EQ(returned.front(), fmt::format("state {} calling", call));
    EXPECT_EQ(info_when(InviteState::Calling).user_data, "placed-here");
    ASSERT_TRUE(wait_for(fmt::format("state {} disconnected", call))) << sipp.messages();
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();

    const auto ev = events();
    const std::vector<std::string> states = {"calling", "early", "connecting", "confirmed"};
    std::vector<std::string> seen_states;
    for (const auto& e : ev)
        if (e.rfind("state ", 0) == 0 && e.find("disconnected") == std::string::npos) seen_states.push_back(e.substr(8));
    EXPECT_EQ(seen_states, states);
    EXPECT_NE(std::find(ev.begin(), ev.end(), fmt::format("media {} active", call)), ev.end());
    EXPECT_EQ(ev.back(), fmt::format("state {} disconnected", call));

    const CallInfo up = info_when(InviteState::Confirmed);
    EXPECT_EQ(up.acc_id, acc);
    EXPECT_EQ(up.user_data, "placed-here");
    EXPECT_EQ(up.remote_info, "<" + peer_uri(sipp, tcp) + ">");
    EXPECT_EQ(up.local_info, "\"Alice\" <sip:alice@127.0.0.1>");
    EXPECT_FALSE(up.call_id.empty());
    EXPECT_FALSE(up.local_tag.empty());
    EXPECT_NE(up.remote_tag.find("SIPpTag01"), std::string::npos);
    EXPECT_EQ(up.last_status, 200);
    EXPECT_EQ(up.peer_host, "127.0.0.1");
    EXPECT_EQ(up.peer_port, sipp.port());
    EXPECT_EQ(up.transport, tcp ? sipstack::TransportType::Tcp : sipstack::TransportType::Udp);
    ASSERT_EQ(up.media.size(), 1u);
    EXPECT_EQ(up.media[0].dir, sipstack::MediaDir::EncodingDecoding);
    // The call and its id are gone once it ended.
    EXPECT_EQ(sipstack::status_of(stack_->call_info(call)), sipstack::kENotFound);
}

TEST_P(LibreCallsOverTransport, IncomingCallIsAnsweredHeldByThePeerAndEndedByIt) {
    const bool tcp = GetParam();
    const int acc = add_account();
    Sipp sipp(uac_calls_holds_and_hangs_up(), tcp ? Sipp::Transport::Tcp : Sipp::Transport::Udp, our_address(),
              {"-s", "alice"});
    ASSERT_TRUE(wait_for("incoming 0 acc 0 incoming")) << sipp.messages();
    const CallInfo ringing = info_when(InviteState::Incoming);
    EXPECT_EQ(ringing.acc_id, acc);
    EXPECT_EQ(ringing.remote_info, fmt::format("\"Ana Maria\" <sip:2001@127.0.0.1:{}>", sipp.port()));
    EXPECT_NE(ringing.remote_tag.find("SIPpTag00"), std::string::npos);
    // Announced before it rings, so that a refusal can come alone; ringing once the announcement returns.
    EXPECT_EQ(ringing.last_status, 0);
    CallInfo rung;
    ASSERT_TRUE(got(stack_->call_info(0), &rung));
    EXPECT_EQ(rung.last_status, 180);

    ASSERT_EQ(stack_->answer_call(0, 200, ""), sipstack::kSuccess);
    const auto answered = events();  // connecting was raised inside answer
    EXPECT_NE(std::find(answered.begin(), answered.end(), "state 0 connecting"), answered.end());
    ASSERT_TRUE(wait_for("media 0 remote-hold")) << sipp.messages();
    ASSERT_TRUE(wait_for("state 0 disconnected")) << sipp.messages();
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();

    const auto ev = events();
    auto at = [&](const std::string& e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
    EXPECT_LT(at("state 0 connecting"), at("state 0 confirmed"));
    EXPECT_LT(at("media 0 active"), at("media 0 remote-hold"));
    EXPECT_LT(at("media 0 remote-hold"), at("state 0 disconnected"));
    const CallInfo up = info_when(InviteState::Confirmed);
    EXPECT_FALSE(up.local_tag.empty());
    EXPECT_EQ(up.peer_port, sipp.port());
    // The peer's hold offer was answered with recvonly.
    const auto sent = bodies();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_NE(sent.back().second.find("a=recvonly"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, LibreCallsOverTransport, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

TEST_F(LibreCallsTest, HoldAndResumeOfferSendonlyThenSendrecvAndHangupSendsBye) {
    const int acc = add_account();
    Sipp sipp(uas_takes_hold_and_resume(), Sipp::Transport::Udp);
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, peer_uri(sipp, false), {}), &call));
    ASSERT_TRUE(wait_for(fmt::format("media {} active", call))) << sipp.messages();
    ASSERT_EQ(stack_->hold_call(call), sipstack::kSuccess);
    ASSERT_TRUE(wait_for(fmt::format("media {} local-hold", call))) << sipp.messages();
    ASSERT_EQ(stack_->reinvite_call(call, sipstack::kCallUnhold), sipstack::kSuccess);
    std::vector<std::string> ev;
    (void)testsupport::wait_until("the media active again", 2s, [&] {
        ev = events();
        return std::count(ev.begin(), ev.end(), fmt::format("media {} active", call)) == 2;
    });
    ASSERT_EQ(std::count(ev.begin(), ev.end(), fmt::format("media {} active", call)), 2) << sipp.messages();

    ASSERT_EQ(stack_->hang_up(call, 0, ""), sipstack::kSuccess);
    EXPECT_EQ(events().back(), fmt::format("state {} disconnected", call));  // inside hangup
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    EXPECT_EQ(events().back(), fmt::format("state {} disconnected", call));  // and nothing after it

    std::vector<std::string> invites;
    for (const auto& [what, printed] : bodies())
        if (what == "sent INVITE") invites.push_back(printed);
    ASSERT_EQ(invites.size(), 3u);
    EXPECT_NE(invites[0].find("a=sendrecv"), std::string::npos);
    EXPECT_NE(invites[1].find("a=sendonly"), std::string::npos);
    EXPECT_NE(invites[2].find("a=sendrecv"), std::string::npos);
}

TEST_F(LibreCallsTest, BlindTransferSendsReferAndReportsTheNotifiedProgress) {
    const int acc = add_account();
    Sipp sipp(uas_takes_a_transfer(true), Sipp::Transport::Udp);
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, peer_uri(sipp, false), {}), &call));
    ASSERT_TRUE(wait_for(fmt::format("state {} confirmed", call))) << sipp.messages();
    CallInfo up;
    ASSERT_TRUE(got(stack_->call_info(call), &up));
    ASSERT_EQ(stack_->transfer_call(call, "sip:carol@127.0.0.1"), sipstack::kSuccess);
    EXPECT_EQ(stack_->transfer_call(call, "sip:dave@127.0.0.1"), sipstack::kEBusy);
    // The REFER left inside transfer_call, so the cue reaches sipp after it.
    testsupport::send_cue(sipp, up.call_id);
    ASSERT_TRUE(wait_for(fmt::format("state {} disconnected", call))) << sipp.messages();
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    std::vector<std::string> reports;
    for (const auto& e : events())
        if (e.rfind("transfer ", 0) == 0) reports.push_back(e);
    EXPECT_EQ(reports, (std::vector<std::string>{fmt::format("transfer {} 100 Trying going", call),
                                                 fmt::format("transfer {} 200 OK final", call)}));
    EXPECT_NE(sipp.messages().find("Refer-To: <sip:carol@127.0.0.1>"), std::string::npos);
}

TEST_F(LibreCallsTest, AttendedTransferNamesTheDialogToReplace) {
    const int acc = add_account();
    Sipp transferee(uas_takes_a_transfer(), Sipp::Transport::Udp);
    Sipp target(scenario("<recv request=\"INVITE\"/>\n" + send(uas_response("180 Ringing")) +
                         send(uas_response("200 OK", kSippSdp), true) +
                         "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + send(uas_dialog_response("200 OK"))),
                Sipp::Transport::Udp);
    int a = -1, b = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, peer_uri(transferee, false), {}), &a));
    ASSERT_TRUE(got(stack_->make_call(acc, peer_uri(target, false), {}), &b));
    ASSERT_TRUE(wait_for(fmt::format("state {} confirmed", a))) << transferee.messages();
    ASSERT_TRUE(wait_for(fmt::format("state {} confirmed", b))) << target.messages();
    CallInfo dest;
    ASSERT_TRUE(got(stack_->call_info(b), &dest));
    EXPECT_EQ(stack_->transfer_replacing(a, 9, 0), sipstack::kENotFound);
    ASSERT_EQ(stack_->transfer_replacing(a, b, 0), sipstack::kSuccess);
    ASSERT_TRUE(wait_for(fmt::format("transfer {} 200 OK final", a))) << transferee.messages();
    ASSERT_EQ(stack_->hang_up(b, 0, ""), sipstack::kSuccess);
    EXPECT_EQ(transferee.wait(), 0) << transferee.messages();
    EXPECT_EQ(target.wait(), 0) << target.messages();
    std::string call_id = dest.call_id;
    for (std::size_t at; (at = call_id.find('@')) != std::string::npos;) call_id.replace(at, 1, "%40");
    const std::string expected = fmt::format("Refer-To: <sip:bob@127.0.0.1:{}?Replaces={}%3Bto-tag%3D{}%3Bfrom-tag%3D{}>",
                                             target.port(), call_id, dest.remote_tag, dest.local_tag);
    EXPECT_NE(transferee.messages().find(expected), std::string::npos) << expected;
}

// ---- transfers and replacements asked of us --------------------------------

// A request of the sipp UAS in the dialog kRecvInvite set up.
std::string uas_request(const std::string& method, int cseq, const std::string& headers) {
    return fmt::format(R"(
{0} [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From:[$me];tag=[pid]SIPpTag01[call_number]
To:[$peer]
[last_Call-ID:]
CSeq: {1} {0}
Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
{2}Content-Length: 0

)",
                       method, cseq, headers);
}

// A NOTIFY of ours whose sipfrag must be `frag`, answered 200.
std::string recv_refer_notify(const std::string& frag) {
    return fmt::format(R"(<recv request="NOTIFY"><action>
<ereg regexp="{}" search_in="body" check_it="true" assign_to="frag"/>
<ereg regexp="refer" search_in="hdr" header="Event:" check_it="true" assign_to="event"/>
</action></recv>
)",
                       frag) +
           send(uas_dialog_response("200 OK"));
}

// The NOTIFY reporting the transfer's end, answered only after a pause,
// and then our BYE: a BYE before that answer (the dialog ended under the
// NOTIFY, which a real referrer then answers 481) arrives while sipp waits,
// and fails the scenario as an unexpected message.
std::string recv_final_notify_then_bye(const std::string& frag) {
    return fmt::format(R"(<recv request="NOTIFY"><action>
<ereg regexp="{}" search_in="body" check_it="true" assign_to="frag"/>
<ereg regexp="refer" search_in="hdr" header="Event:" check_it="true" assign_to="event"/>
</action></recv>
<pause milliseconds="600"/>
)",
                       frag) +
           send(uas_dialog_response("200 OK")) + "<recv request=\"BYE\"/>\n" + send(uas_dialog_response("200 OK"));
}

// The target of a transfer: answers (after a pause that lets the first
// NOTIFY be answered), then waits for our BYE.
std::string uas_answers_then_waits_for_bye() {
    return scenario("<recv request=\"INVITE\"/>\n<pause milliseconds=\"300\"/>\n" +
                    send(uas_response("200 OK", kSippSdp), true) +
                    "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + send(uas_dialog_response("200 OK")));
}

// A transfer asked of us, blind or attended, over UDP or TCP.
class TransferAskedOfUs : public LibreCallsTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

// The referred call is placed, and the call that asked for it ends only
// once the referrer has answered the NOTIFY that says the transfer worked.
TEST_P(TransferAskedOfUs, ReferredCallIsPlacedAndTheFinalNotifyIsAnsweredBeforeOurBye) {
    const auto [tcp, attended] = GetParam();
    const auto transport = tcp ? Sipp::Transport::Tcp : Sipp::Transport::Udp;
    const int acc = add_account();
    Sipp target(uas_answers_then_waits_for_bye(), transport);
    // Attended: the target is to replace a dialog of its own.
    const std::string refer_to = fmt::format(
        "Refer-To: <sip:carol@127.0.0.1:{}{}{}>\n"
        "Referred-By: \"Bob\" <sip:bob@127.0.0.1>\n",
        target.port(), tcp ? ";transport=tcp" : "",
        attended ? ";method=INVITE?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2" : "");
    Sipp referrer(scenario(kRecvInvite + send(uas_response("200 OK", kSippSdp), true) + "<recv request=\"ACK\"/>\n" +
                           send(uas_request("REFER", 1, refer_to)) + "<recv response=\"202\"/>\n" +
                           recv_refer_notify("SIP/2.0 100 Trying") + recv_final_notify_then_bye("SIP/2.0 200 OK")),
                  transport);
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, peer_uri(referrer, tcp), {}), &call));
    ASSERT_TRUE(wait_for(fmt::format("state {} disconnected", call))) << referrer.messages();
    EXPECT_EQ(referrer.wait(), 0) << referrer.messages();

    // The new call is an outgoing call of the same account, as any other.
    const int placed = only_call();
    ASSERT_GE(placed, 0);
    EXPECT_TRUE(wait_for(fmt::format("state {} calling", placed)));
    EXPECT_TRUE(wait_for(fmt::format("state {} confirmed", placed)));
    CallInfo info;
    ASSERT_TRUE(got(stack_->call_info(placed), &info));
    EXPECT_EQ(info.acc_id, acc);
    EXPECT_EQ(info.remote_info, fmt::format("<sip:carol@127.0.0.1:{}{}>", target.port(), tcp ? ";transport=tcp" : ""));
    ASSERT_EQ(stack_->hang_up(placed, 0, ""), sipstack::kSuccess);
    EXPECT_TRUE(wait_for(fmt::format("state {} disconnected", placed)));
    EXPECT_EQ(target.wait(), 0) << target.messages();
    const std::string invite = target.messages();
    EXPECT_NE(invite.find(fmt::format("INVITE sip:carol@127.0.0.1:{}{} SIP/2.0", target.port(),
                                      tcp ? ";transport=tcp" : "")),
              std::string::npos)
        << invite;
    EXPECT_EQ(invite.find("Replaces: abc@h;to-tag=1;from-tag=2") != std::string::npos, attended) << invite;
    EXPECT_NE(invite.find("Referred-By: \"Bob\" <sip:bob@127.0.0.1>"), std::string::npos) << invite;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransferAskedOfUs, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Tcp" : "Udp") +
                                    (std::get<1>(info.param) ? "Attended" : "Blind");
                         });

// A UDP socket on 127.0.0.1 that sends one request at a time to the stack
// and reads the final answer, for requests sipp cannot send from outside a call.
class RawPeer {
public:
    RawPeer() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        timeval tv{3, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~RawPeer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

    // The final status code of the answer to `request`; 0 when none came.
    int exchange(std::uint16_t to_port, std::string request) {
        for (std::size_t at; (at = request.find("\n")) != std::string::npos && (at == 0 || request[at - 1] != '\r');)
            request.replace(at, 1, "\r\n");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(to_port);
        if (::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) return 0;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf - 1, 0);
            if (n <= 0) return 0;
            buf[n] = 0;
            int code = 0;
            if (std::sscanf(buf, "SIP/2.0 %d", &code) == 1 && code >= 200) return code;
        }
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// The status line of the first answer to `request`, sent over a TCP
// connection of its own; empty when none came.
std::string tcp_status_line(std::uint16_t to_port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(to_port);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        while (answer.find("\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

TEST_F(LibreCallsTest, AContentLengthThatIsNoCountIsAnswered400OverUdpAndTcp) {
    add_account();
    RawPeer udp;
    for (const std::string length : {"-5", "abc", "12a"}) {
        for (const bool tcp : {false, true}) {
            SCOPED_TRACE(length + (tcp ? " over TCP" : " over UDP"));
            const std::string request = fmt::format(
                "OPTIONS sip:alice@127.0.0.1:{0} SIP/2.0\r\n"
                "Via: SIP/2.0/{1} 127.0.0.1:{2};branch=z9hG4bKlen{3}{4}\r\n"
                "From: <sip:2001@127.0.0.1>;tag=len\r\nTo: <sip:alice@127.0.0.1>\r\n"
                "Call-ID: len-{3}-{4}@test\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                "Content-Length: {5}\r\n\r\nhello",
                sip_port_, tcp ? "TCP" : "UDP", udp.port(), length, tcp ? "t" : "u", length);
            if (tcp) EXPECT_EQ(tcp_status_line(sip_port_, request), "SIP/2.0 400 Bad Content-Length");
            else EXPECT_EQ(udp.exchange(sip_port_, request), 400);
        }
    }
}

// A PBX that opens many connections at once (after its own restart, say)
// has them all taken by the kernel, even while the stack's loop is busy and
// accepts none of them: the listening queue is long enough.
TEST_F(LibreCallsTest, ManyTcpConnectionsOpenedAtOnceAreAllTakenWhileTheLoopIsBusy) {
    struct Hold {
        std::atomic<bool> taken{false};
        std::promise<void> holding;
        std::promise<void> release;
    };
    auto hold = std::make_shared<Hold>();
    sipstack::Module holder;
    holder.name = "loop-holder";
    holder.priority = 1;
    holder.on_rx_request = [hold, released = hold->release.get_future().share()](const sipstack::SipMessage& m) {
        if (m.call_id != "hold@test" || hold->taken.exchange(true)) return false;
        hold->holding.set_value();
        released.wait();
        return false;
    };
    ASSERT_EQ(stack_->register_module(holder), sipstack::kSuccess);
    struct Releaser {
        Hold& hold;
        ~Releaser() { hold.release.set_value(); }
    } releaser{*hold};

    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sip_port_);
    const std::string options = fmt::format(
        "OPTIONS sip:alice@127.0.0.1:{0} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKhold\r\n"
        "From: <sip:2001@127.0.0.1>;tag=hold\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: hold@test\r\n"
        "CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
        sip_port_);
    ASSERT_EQ(::sendto(udp, options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(options.size()));
    ::close(udp);
    ASSERT_EQ(hold->holding.get_future().wait_for(5s), std::future_status::ready) << "the loop was not held";

    constexpr int kPeers = 50;
    std::vector<pollfd> peers;
    for (int i = 0; i < kPeers; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        peers.push_back({fd, POLLOUT, 0});
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    // The kernel alone completes the handshakes, at once on loopback. A
    // request dropped off a full queue is tried again after a second and
    // three, and meets the same full queue while the loop is held.
    int established = 0;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (established < kPeers && std::chrono::steady_clock::now() < deadline) {
        if (::poll(peers.data(), peers.size(), 50) <= 0) continue;
        for (auto& peer : peers) {
            if (peer.fd < 0 || !(peer.revents & (POLLOUT | POLLERR | POLLHUP))) continue;
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(peer.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            EXPECT_EQ(error, 0) << std::strerror(error);
            established += error == 0;
            ::close(peer.fd);
            peer.fd = -1;  // poll skips it from now on
        }
    }
    for (const auto& peer : peers)
        if (peer.fd >= 0) ::close(peer.fd);
    EXPECT_EQ(established, kPeers);
}

TEST_F(LibreCallsTest, RefersThatCouldMakeThePhoneDialOutAreRefused) {
    const int acc = add_account();
    struct FromPeer {
        const char* name;
        std::string headers;
        int expected;
    };
    const std::vector<FromPeer> from_peer = {
        {"not a SIP address", "Refer-To: <tel:+15550100>\n", 403},
        {"a method other than INVITE", "Refer-To: <sip:carol@127.0.0.1;method=BYE>\n", 403},
        {"a header other than Replaces", "Refer-To: <sip:carol@127.0.0.1?Subject=hi>\n", 403},
        {"no Refer-To", "", 400},
        {"a target readers disagree on", "Refer-To: <sip:x@127.0.0.1:5099@127.0.0.1>\n", 400},
        {"a target with a path", "Refer-To: <sip:x@127.0.0.1:5099/@127.0.0.1>\n", 400},
    };
    std::string steps = kRecvInvite + send(uas_response("200 OK", kSippSdp), true) + "<recv request=\"ACK\"/>\n";
    int cseq = 1;
    for (const auto& c : from_peer)
        steps += send(uas_request("REFER", cseq++, c.headers)) + fmt::format("<recv response=\"{}\"/>\n", c.expected);
    Sipp peer(scenario(steps + "<recv request=\"BYE\"/>\n" + send(uas_dialog_response("200 OK"))),
              Sipp::Transport::Udp);
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, peer_uri(peer, false), {}), &call));
    ASSERT_TRUE(wait_for(fmt::format("state {} confirmed", call))) << peer.messages();
    CallInfo info;
    ASSERT_TRUE(got(stack_->call_info(call), &info));

    // Somebody else who knows the dialog, or no dialog at all.
    struct FromElsewhere {
        const char* name;
        std::string to_tag;
        int expected;
    };
    const std::vector<FromElsewhere> from_elsewhere = {
        {"the call's dialog from another address", ";tag=" + info.local_tag, 403},
        {"outside any dialog", "", 403},
        {"a dialog we do not have", ";tag=nosuchtag", 481},
    };
    RawPeer stranger;
    int n = 0;
    for (const auto& c : from_elsewhere) {
        SCOPED_TRACE(c.name);
        const std::string refer = fmt::format(
            "REFER sip:alice@127.0.0.1:{0} SIP/2.0\n"
            "Via: SIP/2.0/UDP 127.0.0.1:{1};branch=z9hG4bKstranger{2}\n"
            "From: <sip:bob@127.0.0.1:{3}>;tag={4}\n"
            "To: <sip:alice@127.0.0.1>{5}\n"
            "Call-ID: {6}\n"
            "CSeq: {7} REFER\n"
            "Contact: <sip:mallory@127.0.0.1:{1}>\n"
            "Refer-To: <sip:premium@127.0.0.1:{1}>\n"
            "Max-Forwards: 70\n"
            "Content-Length: 0\n\n",
            sip_port_, stranger.port(), n, peer.port(), info.remote_tag, c.to_tag, info.call_id, 100 + n);
        ++n;
        EXPECT_EQ(stranger.exchange(sip_port_, refer), c.expected);
    }
    // The peer's last refusal has gone out before our BYE does.
    const auto refusals = std::count_if(from_peer.begin(), from_peer.end(), [](const FromPeer& c) { return c.expected == 400; });
    const auto sent_400 = [&] {
        const auto ev = events();
        return std::count(ev.begin(), ev.end(), "sent 400 to REFER");
    };
    (void)testsupport::wait_until("every refusal sent", 5s, [&] { return sent_400() >= refusals; });
    ASSERT_EQ(sent_400(), refusals) << peer.messages();
    ASSERT_EQ(stack_->hang_up(call, 0, ""), sipstack::kSuccess);
    EXPECT_EQ(peer.wait(), 0) << peer.messages();
    std::size_t invites = 0;
    for (const auto& [what, printed] : bodies()) invites += what == "sent INVITE";
    EXPECT_EQ(invites, 1u) << "no call was placed for any of them";
}

// sipp calls us with a Replaces header (`replaces` the header's value).
std::string uac_invite_replacing(const std::string& replaces) {
    std::string invite = kUacInvite;
    invite.insert(invite.find("Content-Type"), "Replaces: " + replaces + "\n");
    return invite;
}

TEST_F(LibreCallsTest, InviteWithReplacesTakesOverTheNamedCall) {
    const int acc = add_account();
    Sipp old_peer(scenario("<recv request=\"INVITE\"/>\n" + send(uas_response("200 OK", kSippSdp), true) + "<recv request=\"ACK\"/>\n" +
                           "<recv request=\"BYE\"/>\n" + send(uas_dialog_response("200 OK"))),
                  Sipp::Transport::Udp);
    int old_call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, peer_uri(old_peer, false), {}), &old_call));
    ASSERT_TRUE(wait_for(fmt::format("state {} confirmed", old_call))) << old_peer.messages();
    CallInfo old_info;
    ASSERT_TRUE(got(stack_->call_info(old_call), &old_info));
    const std::string dialog =
        fmt::format("{};to-tag={};from-tag={}", old_info.call_id, old_info.local_tag, old_info.remote_tag);

    // Refused first: nothing may be replaced but a live dialog, matched whole.
    struct Refused {
        const char* name;
        std::string replaces;
        int expected;
    };
    const std::vector<Refused> refused = {
        {"no such dialog", "nosuchcall@127.0.0.1;to-tag=a;from-tag=b", 481},
        {"the right Call-ID with a wrong tag",
         fmt::format("{};to-tag={};from-tag=other", old_info.call_id, old_info.local_tag), 481},
        {"early-only, and the call is up", dialog + ";early-only", 486},
        {"no tags", old_info.call_id, 400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Sipp sipp(scenario(send(uac_invite_replacing(c.replaces), true) +
                           "<recv response=\"100\" optional=\"true\"/>\n" +
                           fmt::format("<recv response=\"{}\"/>\n", c.expected) + send(kUacAckFailure)),
                  Sipp::Transport::Udp, our_address(), {"-s", "alice"});
        EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    }
    CallInfo still;
    ASSERT_TRUE(got(stack_->call_info(old_call), &still));
    EXPECT_EQ(still.state, InviteState::Confirmed);

    Sipp replacing(scenario(send(uac_invite_replacing(dialog), true) +
                            "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
                            "<recv response=\"200\" rrs=\"true\"/>\n" +
                            send(uac_in_dialog("ACK", 1)) + "<recv request=\"BYE\"/>\n" +
                            send(uas_dialog_response("200 OK"))),
                   Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    ASSERT_TRUE(wait_for(fmt::format("state {} disconnected", old_call))) << old_peer.messages();
    EXPECT_EQ(old_peer.wait(), 0) << old_peer.messages();
    const int new_call = only_call();
    ASSERT_GE(new_call, 0);
    ASSERT_TRUE(wait_for(fmt::format("state {} confirmed", new_call))) << replacing.messages();
    for (const auto& e : events()) EXPECT_EQ(e.rfind("incoming", 0), std::string::npos) << "answered without ringing";
    ASSERT_EQ(stack_->hang_up(new_call, 0, ""), sipstack::kSuccess);
    EXPECT_EQ(replacing.wait(), 0) << replacing.messages();
}

TEST_F(LibreCallsTest, HangupWhileTheOtherSideRingsCancels) {
    const int acc = add_account();
    Sipp sipp(uas_rings_until_cancel(), Sipp::Transport::Udp);
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, peer_uri(sipp, false), {}), &call));
    ASSERT_TRUE(wait_for(fmt::format("state {} early", call))) << sipp.messages();
    ASSERT_EQ(stack_->hang_up(call, 0, ""), sipstack::kSuccess);
    EXPECT_EQ(events().back(), fmt::format("state {} disconnected", call));
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    EXPECT_EQ(events().back(), fmt::format("state {} disconnected", call));
}

TEST_F(LibreCallsTest, IncomingCallCancelledBeforeAnswerEndsWith487) {
    add_account();
    Sipp sipp(uac_cancels(200), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    ASSERT_TRUE(wait_for("state 0 disconnected")) << sipp.messages();
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    EXPECT_EQ(events(), (std::vector<std::string>{"incoming 0 acc 0 incoming", "state 0 disconnected"}));
    EXPECT_EQ(info_when(InviteState::Disconnected).last_status, 487);
}

TEST_F(LibreCallsTest, IncomingCallsAreRefused) {
    struct Case {
        const char* name;
        const char* user;
        unsigned refuse_in_callback;
        int expected;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"no account has that user: it rings without one", "nobody", 486, 486,
         {"incoming 0 acc -1 incoming", "state 0 disconnected"}},
        {"refused inside the incoming-call callback", "alice", 486, 486,
         {"incoming 1 acc 0 incoming", "state 1 disconnected"}},
    };
    add_account();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            events_.clear();
        }
        refuse_with_ = c.refuse_in_callback;
        Sipp sipp(uac_is_refused(c.expected), Sipp::Transport::Udp, our_address(), {"-s", c.user});
        EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
        EXPECT_EQ(events(), c.events);
        std::vector<int> ids;
        EXPECT_TRUE(got(stack_->list_calls(8), &ids));
        EXPECT_TRUE(ids.empty());
    }
}

TEST_F(LibreCallsTest, DestroyEndsACallThatIsUpWithABye) {
    add_account();
    Sipp sipp(uac_waits_for_bye(), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    ASSERT_TRUE(wait_for("incoming 0 acc 0 incoming")) << sipp.messages();
    ASSERT_EQ(stack_->answer_call(0, 200, ""), sipstack::kSuccess);
    ASSERT_TRUE(wait_for("state 0 confirmed")) << sipp.messages();
    ASSERT_EQ(stack_->destroy(), sipstack::kSuccess);
    EXPECT_EQ(events().back(), "state 0 disconnected");
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
}

TEST_F(LibreCallsTest, CallIdsAreBoundedByMaxCallsAndGoRound) {
    const int acc = add_account();
    testsupport::RingingPeer peer;
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) {
        int id = -1;
        ASSERT_TRUE(got(stack_->make_call(acc, peer.uri(), {}), &id));
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3}));
    int extra = -1;
    EXPECT_EQ(sipstack::status_of(stack_->make_call(acc, peer.uri(), {})), sipstack::kETooMany);
    {
        Sipp sipp(uac_is_refused(486), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
        EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    }
    // A freed id is taken again once the ids after it are in use.
    ASSERT_EQ(stack_->hang_up(1, 0, ""), sipstack::kSuccess);
    ASSERT_TRUE(got(stack_->make_call(acc, peer.uri(), {}), &extra));
    EXPECT_EQ(extra, 1);
    std::vector<int> listed;
    ASSERT_TRUE(got(stack_->list_calls(2), &listed));
    EXPECT_EQ(listed, (std::vector<int>{0, 1}));
    EXPECT_EQ(sipstack::status_of(stack_->call_info(7)), sipstack::kENotFound);
    EXPECT_EQ(stack_->answer_call(0, 200, ""), sipstack::kEInvalidOp);  // ours, not ringing here
    EXPECT_EQ(stack_->hold_call(0), sipstack::kEInvalidOp);         // not up yet
    EXPECT_EQ(sipstack::status_of(stack_->make_call(acc, "not a uri", {})), sipstack::kEInvalidUri);
    EXPECT_EQ(sipstack::status_of(stack_->make_call(99, peer.uri(), {})), sipstack::kEInvalidArg);
    // While the peer is there to take the cancels of the calls still ringing.
    stack_->destroy();
}

TEST_F(LibreCallsTest, ChallengedInviteIsAnsweredFromAPasswordOrAStoredHa1) {
    struct Case {
        const char* name;
        sipstack::Credential credential;
        bool same_call;  // libre retries in the call; a stored HA1 is sent with a new INVITE
    };
    const std::vector<Case> cases = {
        {"plain password", {"*", "digest", "alice", sipstack::Credential::DataType::PlainPassword, "secret"}, true},
        {"HA1", {"pbx", "digest", "alice", sipstack::Credential::DataType::Digest,
                 sipstack::md5_hex("alice:pbx:secret")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            events_.clear();
        }
        Sipp sipp(uas_challenges(c.same_call), Sipp::Transport::Udp, "", {"-m", c.same_call ? "1" : "2"});
        // sipp is the account's PBX here: its challenges are answered.
        const int acc = add_account({c.credential}, fmt::format("sip:127.0.0.1:{}", sipp.port()));
        int call = -1;
        const std::string target = peer_uri(sipp, false);
        ASSERT_TRUE(got(stack_->make_call(acc, target, {}), &call));
        ASSERT_TRUE(wait_for(fmt::format("state {} disconnected", call))) << sipp.messages();
        EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
        const auto ev = events();
        EXPECT_NE(std::find(ev.begin(), ev.end(), fmt::format("state {} confirmed", call)), ev.end());
        // The digest answer of the INVITE that got through.
        std::string authorization;
        for (const auto& [what, printed] : bodies())
            if (what == "sent INVITE" && printed.find("Authorization: ") != std::string::npos) authorization = printed;
        const std::string ha1 = sipstack::md5_hex("alice:pbx:secret");
        const std::string expected =
            sipstack::md5_hex(ha1 + ":8a1f3c4d:" + sipstack::md5_hex("INVITE:" + target));
        EXPECT_NE(authorization.find("response=\"" + expected + "\""), std::string::npos) << authorization;
        {
            std::lock_guard lock(mutex_);
            bodies_.clear();
        }
        stack_->remove_account(acc);
    }
}

// sipp challenges the first INVITE it gets and expects nothing more.
std::string uas_challenges_once() {
    std::string challenge = uas_response("401 Unauthorized");
    challenge.insert(challenge.find("Content-Length"),
                     "WWW-Authenticate: Digest realm=\"other-pbx\", nonce=\"cafe01\", algorithm=MD5\n");
    // An answer to the challenge during the pause is a message sipp does not
    // expect: the scenario fails. It would leave right behind the ACK, from
    // the handler of the same response, so half a second covers it even on a
    // loaded machine.
    return scenario("<recv request=\"INVITE\"/>\n" + send(challenge) + "<recv request=\"ACK\"/>\n" +
                    "<pause milliseconds=\"500\"/>\n");
}

// A challenge from anywhere but the registrar or proxy gets no digest of the
// password: neither a dialled host's nor the host a peer transfers us to.
TEST_F(LibreCallsTest, ChallengesFromHostsThatAreNotTheRegistrarAreNotAnswered) {
    const sipstack::Credential password{"*", "digest", "alice", sipstack::Credential::DataType::PlainPassword, "secret"};
    const sipstack::Credential ha1{"*", "digest", "alice", sipstack::Credential::DataType::Digest,
                                   sipstack::md5_hex("alice:other-pbx:secret")};
    for (const auto& credential : {password, ha1}) {
        SCOPED_TRACE(credential.data);
        Sipp sipp(uas_challenges_once(), Sipp::Transport::Udp, "", {"-m", "1"});
        const int acc = add_account({credential});  // the registrar is 127.0.0.1:5060
        int call = -1;
        ASSERT_TRUE(got(stack_->make_call(acc, peer_uri(sipp, false), {}), &call));
        ASSERT_TRUE(wait_for(fmt::format("state {} disconnected", call))) << sipp.messages();
        EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
        EXPECT_EQ(sipp.messages().find("Authorization:"), std::string::npos) << sipp.messages();
        EXPECT_EQ(info_when(InviteState::Disconnected).last_status, 401);
        {
            std::lock_guard lock(mutex_);
            events_.clear();
            infos_.clear();
        }
        stack_->remove_account(acc);
    }

    // The peer of a call we placed through our PBX transfers us to a host
    // of its own, which challenges.
    Sipp target(uas_challenges_once(), Sipp::Transport::Udp, "", {"-m", "1"});
    const std::string refer_to = fmt::format("Refer-To: <sip:carol@127.0.0.1:{}>\n", target.port());
    std::string bye = kUasBye;
    bye.replace(bye.find("CSeq: 1 BYE"), 11, "CSeq: 2 BYE");
    Sipp referrer(scenario(kRecvInvite + send(uas_response("200 OK", kSippSdp), true) + "<recv request=\"ACK\"/>\n" +
                           send(uas_request("REFER", 1, refer_to)) + "<recv response=\"202\"/>\n" +
                           recv_refer_notify("SIP/2.0 100 Trying") + recv_refer_notify("SIP/2.0 401") +
                           send(bye, true) + "<recv response=\"200\"/>\n"),
                  Sipp::Transport::Udp);
    const int acc = add_account({password}, fmt::format("sip:127.0.0.1:{}", referrer.port()));
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, peer_uri(referrer, false), {}), &call));
    EXPECT_EQ(target.wait(), 0) << target.messages();
    EXPECT_EQ(referrer.wait(), 0) << referrer.messages();
    EXPECT_EQ(target.messages().find("Authorization:"), std::string::npos) << target.messages();
}

// ---- audio with a real user agent ----------------------------------------

class BaresipAudio : public LibreCallsTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        network_ = std::make_unique<PrivateNetwork>();
        if (!network_->ok()) GTEST_SKIP() << "needs root for a network namespace";
        LibreCallsTest::SetUp();
    }
    void TearDown() override {
        LibreCallsTest::TearDown();
        stack_.reset();
        network_.reset();
    }
    std::unique_ptr<PrivateNetwork> network_;
};

TEST_P(BaresipAudio, ATonePlayedOnEachSideIsHeardAtTheOther) {
    const bool tcp = GetParam();
    const int acc = add_account();
    Baresip peer({.tcp = tcp, .tone_hz = 1000});
    testsupport::TempDir dir;
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, peer.uri(), {}), &call));
    ASSERT_TRUE(wait_for(fmt::format("media {} active", call))) << peer.log_text() << fmt::format("{}", fmt::join(events(), "\n"));
    CallInfo info;
    ASSERT_TRUE(got(stack_->call_info(call), &info));
    ASSERT_GE(info.bridge_port, 0);
    sipstack::StreamInfo stream;
    ASSERT_TRUE(got(stack_->stream_info(call, 0), &stream));
    EXPECT_EQ(stream.codec_name, "PCMU");

    // Our 440 Hz capture goes to the call; the call goes to a recorder.
    int recorder = -1;
    ASSERT_TRUE(got(stack_->create_recorder((dir / "heard.wav").string()), &recorder));
    ASSERT_EQ(stack_->link_ports(0, info.bridge_port), sipstack::kSuccess);
    ASSERT_EQ(stack_->link_ports(info.bridge_port, stack_->recorder_port(recorder)), sipstack::kSuccess);
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(stack_->destroy_recorder(recorder), sipstack::kSuccess);
    EXPECT_EQ(stack_->send_dtmf(call, "5"), sipstack::kSuccess);
    sipstack::StreamStat stat;
    ASSERT_TRUE(got(stack_->stream_stat(call, 0), &stat));
    EXPECT_GT(stat.rx_packets, 50u);
    EXPECT_GT(stat.tx_packets, 50u);
    ASSERT_EQ(stack_->hang_up(call, 0, ""), sipstack::kSuccess);
    std::this_thread::sleep_for(200ms);
    peer.stop();

    const auto [ours_share, ours_rms] = tone_share(read_wav(dir / "heard.wav"), 1000);
    EXPECT_GT(ours_rms, 300);
    EXPECT_GT(ours_share, 0.5) << "we did not hear baresip's 1000 Hz";
    const auto [theirs_share, theirs_rms] = tone_share(read_wav(peer.heard_file()), 440);
    EXPECT_GT(theirs_rms, 300) << peer.log_text();
    EXPECT_GT(theirs_share, 0.5) << "baresip did not hear our 440 Hz";
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, BaresipAudio, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

// ---- SRTP with a real user agent ----------------------------------------

// A real user agent at the other end, with the SIP trace kept.
class BaresipPeerTest : public LibreCallsTest {
protected:
    sip::TraceRing trace_;

    void SetUp() override {
        network_ = std::make_unique<PrivateNetwork>();
        if (!network_->ok()) GTEST_SKIP() << "needs root for a network namespace";
        before_stack();
        LibreCallsTest::SetUp();
        sipstack::Module tracer;
        tracer.name = "test-trace";
        tracer.priority = 1;
        tracer.on_rx_request = tracer.on_rx_response = [this](const sipstack::SipMessage& m) {
            trace_.record(sip::rx_trace_entry(m));
            return false;
        };
        tracer.on_tx_request = tracer.on_tx_response = [this](const sipstack::SipMessage& m) {
            trace_.record(sip::tx_trace_entry(m));
            return sipstack::kSuccess;
        };
        ASSERT_EQ(stack_->register_module(tracer), sipstack::kSuccess);
    }
    void TearDown() override {
        LibreCallsTest::TearDown();
        stack_.reset();
        after_stack();
        network_.reset();
    }
    // Inside the private network, around the stack's life.
    virtual void before_stack() {}
    virtual void after_stack() {}

    int add_account_with_srtp(int use_srtp) {
        sipstack::AccountConfig acc;
        acc.id = "\"Alice\" <sip:alice@127.0.0.1>";
        acc.registrar = "sip:127.0.0.1";
        acc.register_on_add = false;
        acc.use_srtp = use_srtp;
        int id = -1;
        EXPECT_TRUE(got(stack_->add_account(acc, true), &id));
        return id;
    }

    std::string sent_invite() {
        for (const auto& [what, printed] : bodies())
            if (what == "sent INVITE") return printed;
        return {};
    }

    // A call to `peer` that carries our 440 Hz there and its 1000 Hz here;
    // `settle` runs once the call is up, before the audio is listened to.
    template <class Peer>
    void expect_audio_both_ways(int acc, Peer& peer, const std::function<void(int call)>& settle = {}) {
        int call = -1;
        ASSERT_TRUE(got(stack_->make_call(acc, peer.uri(), {}), &call));
        ASSERT_TRUE(wait_for(fmt::format("media {} active", call))) << peer.log_text();
        if (settle) settle(call);
        hear_both_ways(call, peer);
    }

    // Listens to `call` for a while, hangs up, and checks that each side
    // heard the other's tone.
    template <class Peer>
    void hear_both_ways(int call, Peer& peer) {
        testsupport::TempDir dir;
        CallInfo info;
        ASSERT_TRUE(got(stack_->call_info(call), &info));
        ASSERT_EQ(stack_->link_ports(0, info.bridge_port), sipstack::kSuccess);
        // Listened to in windows of 1.5 s until one holds the tone: on a busy
        // machine the peer's first packets can come late or in bursts, which
        // says nothing of the path; a broken one leaves every window without it.
        double heard = 0;
        for (int window = 0; window < 8 && heard <= 0.5; ++window) {
            const auto file = dir / fmt::format("heard-{}.wav", window);
            int recorder = -1;
            ASSERT_TRUE(got(stack_->create_recorder(file.string()), &recorder));
            ASSERT_EQ(stack_->link_ports(info.bridge_port, stack_->recorder_port(recorder)),
                      sipstack::kSuccess);
            std::this_thread::sleep_for(1500ms);
            ASSERT_EQ(stack_->destroy_recorder(recorder), sipstack::kSuccess);
            heard = tone_share(read_wav(file), 1000).first;
        }
        ASSERT_EQ(stack_->hang_up(call, 0, ""), sipstack::kSuccess);
        std::this_thread::sleep_for(200ms);
        peer.stop();
        EXPECT_GT(heard, 0.5) << "we did not hear the peer\n" << peer.log_text();
        EXPECT_GT(tone_share(read_wav(peer.heard_file()), 440).first, 0.5) << "the peer did not hear us\n"
                                                                           << peer.log_text();
    }

    std::unique_ptr<PrivateNetwork> network_;
};

class BaresipSrtp : public BaresipPeerTest {};

TEST_F(BaresipSrtp, MandatoryCallUsesSavpCarriesAudioAndTracesNoKeys) {
    const int acc = add_account_with_srtp(2);
    Baresip peer({.tcp = false, .tone_hz = 1000, .account_params = ";mediaenc=srtp-mand"});
    expect_audio_both_ways(acc, peer);
    const std::string invite = sent_invite();
    EXPECT_NE(invite.find(" RTP/SAVP "), std::string::npos) << invite;
    EXPECT_NE(invite.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos) << invite;

    // Both key lines of our offer and the one of baresip's answer are blanked.
    std::size_t redacted_tx = 0, redacted_rx = 0;
    for (const auto& entry : trace_.snapshot()) {
        EXPECT_EQ(entry.raw.find("inline:"), std::string::npos) << entry.raw;
        if (entry.raw.find("a=crypto: [REDACTED]") == std::string::npos) continue;
        if (entry.direction == "tx" && entry.method == "INVITE") ++redacted_tx;
        if (entry.direction == "rx" && entry.statusCode == 200) ++redacted_rx;
    }
    EXPECT_GE(redacted_tx, 1u);
    EXPECT_GE(redacted_rx, 1u);
}

TEST_F(BaresipSrtp, OptionalCallToAPlainPeerFallsBackToRtp) {
    const int acc = add_account_with_srtp(1);
    Baresip peer({});
    expect_audio_both_ways(acc, peer);
    const std::string invite = sent_invite();
    EXPECT_NE(invite.find(" RTP/AVP "), std::string::npos) << invite;
    EXPECT_NE(invite.find("a=crypto:"), std::string::npos) << invite;
}

TEST_F(BaresipSrtp, MandatoryCallToAPlainPeerEnds) {
    const int acc = add_account_with_srtp(2);
    Baresip peer({});
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, peer.uri(), {}), &call));
    EXPECT_TRUE(wait_for(fmt::format("state {} disconnected", call))) << peer.log_text();
    const auto seen = events();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), fmt::format("media {} active", call)), 0);
}

// ---- ICE with a real user agent ------------------------------------------

// ICE on our side, with a STUN server that maps every socket to a port of
// 127.0.0.1 nobody reads: the address our offer names is dead, so audio
// flows only where the connectivity checks lead it.
class BaresipIce : public BaresipPeerTest {
protected:
    void before_stack() override {
        stun_ = std::make_unique<testsupport::StunServer>(true, "127.0.0.1", kDeadPortShift);
        stun_servers_ = {stun_->address()};
        media_config_.enable_ice = true;
        media_config_.max_host_candidates = 1;
        logs::init();
        logs::clear_log_buffer();
    }
    void after_stack() override { stun_.reset(); }

    static bool logged(const std::string& start) {
        for (const auto& e : logs::snapshot_logs())
            if (e.message.rfind(start, 0) == 0) return true;
        return false;
    }

    // baresip sends only once its own checks are over, those of the dead
    // address timed out included: until it says so, ours are over too, and
    // its first packets have reached `call`.
    void wait_for_peer_checks(const Baresip& peer, int call) {
        sipstack::StreamStat stat;
        // Not asserted: the audio that follows says whether the checks went through.
        (void)testsupport::wait_until("both sides' ICE checks", 10s, [&] {
            return peer.log_text().find("mnat 'ice' connected") != std::string::npos && logged("ICE checks succeeded: ") &&
                   got(stack_->stream_stat(call, 0), &stat) && stat.rx_packets > 0;
        });
    }

    static constexpr std::uint16_t kDeadPortShift = 10000;
    std::unique_ptr<testsupport::StunServer> stun_;
};

TEST_F(BaresipIce, AudioFollowsTheCheckedPathWhenTheNamedAddressIsDead) {
    const int acc = add_account();
    Baresip peer({.tone_hz = 1000, .ice = true});
    std::string dump;
    expect_audio_both_ways(acc, peer, [&](int call) {
        wait_for_peer_checks(peer, call);
        ASSERT_TRUE(got(stack_->describe_call(call, true), &dump));
    });
    const std::string invite = sent_invite();
    const auto m = invite.find("m=audio ");
    ASSERT_NE(m, std::string::npos) << invite;
    const int named = std::stoi(invite.substr(m + 8));
    // The offer names the dead reflexive address, and the host one beside it.
    EXPECT_NE(invite.find(fmt::format(" 127.0.0.1 {} typ srflx raddr 127.0.0.1 rport ", named)), std::string::npos)
        << invite;
    EXPECT_NE(invite.find(fmt::format(" 127.0.0.1 {} typ host", static_cast<std::uint16_t>(named - kDeadPortShift))),
              std::string::npos)
        << invite;
    EXPECT_NE(dump.find(fmt::format("; ICE 127.0.0.1:{} -> ", static_cast<std::uint16_t>(named - kDeadPortShift))),
              std::string::npos)
        << dump;
    EXPECT_TRUE(logged("ICE checks succeeded: "));
    // As the controlling side we then offer the checked path in a re-INVITE.
    std::vector<std::string> invites;
    for (const auto& [what, printed] : bodies())
        if (what == "sent INVITE") invites.push_back(printed);
    ASSERT_EQ(invites.size(), 2u);
    const auto host_port = static_cast<std::uint16_t>(named - kDeadPortShift);
    EXPECT_NE(invites[1].find(fmt::format("m=audio {} RTP/AVP", host_port)), std::string::npos) << invites[1];
    EXPECT_NE(invites[1].find("a=remote-candidates:1 127.0.0.2 "), std::string::npos) << invites[1];
}

// A call from an ICE peer: we answer with our own ICE lines as the
// controlled side, and the peer reaches us past our dead reflexive address.
TEST_F(BaresipIce, IncomingCallFromAnIcePeerIsAnsweredAndCheckedAsTheControlledSide) {
    add_account();
    Baresip peer({.tone_hz = 1000, .ice = true, .dial = fmt::format("sip:alice@127.0.0.1:{}", sip_port_)});
    std::string incoming;
    (void)testsupport::wait_until("baresip's call", 10s, [&] {
        for (const auto& e : events())
            if (e.rfind("incoming ", 0) == 0) incoming = e;
        return !incoming.empty();
    }, 50ms);
    ASSERT_FALSE(incoming.empty()) << peer.log_text();
    const int call = std::stoi(incoming.substr(9));
    ASSERT_EQ(stack_->answer_call(call, 200, ""), sipstack::kSuccess);
    ASSERT_TRUE(wait_for(fmt::format("media {} active", call))) << peer.log_text();
    wait_for_peer_checks(peer, call);
    std::string dump;
    ASSERT_TRUE(got(stack_->describe_call(call, true), &dump));
    EXPECT_NE(dump.find("; ICE 127.0.0.1:"), std::string::npos) << dump;
    std::string answer;
    for (const auto& [what, printed] : bodies())
        if (what == "sent 200") answer = printed;
    EXPECT_NE(answer.find("a=ice-ufrag:"), std::string::npos) << answer;
    EXPECT_NE(answer.find(" typ srflx raddr 127.0.0.1 "), std::string::npos) << answer;
    hear_both_ways(call, peer);
}

// ---- Opus with a real user agent ----------------------------------------

class BaresipOpus : public BaresipPeerTest {
protected:
    void expect_opus(int call, const std::string& our_sdp) {
        sipstack::StreamInfo stream;
        ASSERT_TRUE(got(stack_->stream_info(call, 0), &stream));
        EXPECT_EQ(stream.codec_name, "opus");
        EXPECT_EQ(stream.clock_rate, 48000u);
        // Under our type in our offer, under the offer's in our answer.
        EXPECT_NE(our_sdp.find(" opus/48000/2\r\n"), std::string::npos) << our_sdp;
        EXPECT_NE(our_sdp.find(" useinbandfec=1;maxplaybackrate=16000;sprop-maxcapturerate=16000\r\n"),
                  std::string::npos)
            << our_sdp;
    }
};

TEST_F(BaresipOpus, CallToAPeerWithOpusAloneCarriesEachSidesTone) {
    const int acc = add_account();
    Baresip peer({.tone_hz = 1000, .codecs = {"opus"}});
    expect_audio_both_ways(acc, peer, [&](int call) { expect_opus(call, sent_invite()); });
}

TEST_F(BaresipOpus, CallFromAPeerThatOffersOpusBeforeG711IsAnsweredInOpus) {
    add_account();
    Baresip peer({.tone_hz = 1000, .dial = fmt::format("sip:alice@127.0.0.1:{}", sip_port_), .codecs = {"opus", "g711"}});
    std::string incoming;
    (void)testsupport::wait_until("baresip's call", 10s, [&] {
        for (const auto& e : events())
            if (e.rfind("incoming ", 0) == 0) incoming = e;
        return !incoming.empty();
    }, 50ms);
    ASSERT_FALSE(incoming.empty()) << peer.log_text();
    const int call = std::stoi(incoming.substr(9));
    ASSERT_EQ(stack_->answer_call(call, 200, ""), sipstack::kSuccess);
    ASSERT_TRUE(wait_for(fmt::format("media {} active", call))) << peer.log_text();
    std::string answer;
    for (const auto& [what, printed] : bodies())
        if (what == "sent 200") answer = printed;
    expect_opus(call, answer);
    hear_both_ways(call, peer);
}

// ---- audio through a lossy path ------------------------------------------

// Relays RTP from `listen_port` on 127.0.0.1 to `target_port`, dropping the
// share `loss` of each block of 20 packets at places a seeded sequence picks:
// the same packets each run, and the share exact over any whole block.
class SeededLossRelay {
public:
    SeededLossRelay(std::uint16_t listen_port, std::uint16_t target_port, double loss, unsigned seed)
        : loss_(loss), random_(seed) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(listen_port);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        target_ = addr;
        target_.sin_port = htons(target_port);
        timeval tv{0, 100000};
        if (bound_) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (bound_) thread_ = std::thread([this] { run(); });
    }
    ~SeededLossRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    SeededLossRelay(const SeededLossRelay&) = delete;
    SeededLossRelay& operator=(const SeededLossRelay&) = delete;
    bool bound() const { return bound_; }
    std::uint64_t passed() const { return passed_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    void run() {
        std::uint8_t buf[2048];
        constexpr std::size_t kBlock = 20;
        std::vector<bool> drops(kBlock, false);
        std::size_t at = kBlock;
        while (!stop_) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) continue;
            if (at == kBlock) {
                std::fill(drops.begin(), drops.end(), false);
                std::fill_n(drops.begin(), static_cast<std::size_t>(std::lround(loss_ * kBlock)), true);
                std::shuffle(drops.begin(), drops.end(), random_);
                at = 0;
            }
            if (drops[at++]) {
                ++dropped_;
                continue;
            }
            ++passed_;
            ::sendto(fd_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&target_), sizeof target_);
        }
    }
    int fd_ = -1;
    bool bound_ = false;
    sockaddr_in target_{};
    double loss_;
    std::mt19937 random_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> passed_{0}, dropped_{0};
    std::thread thread_;
};

// The audio port an SDP body names on its m=audio line.
std::uint16_t audio_port(const std::string& sdp) {
    const auto at = sdp.find("m=audio ");
    return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::atoi(sdp.c_str() + at + 8));
}

// Each side's audio goes through a relay of the test's that drops a share
// of its packets. The relays sit where each side says its audio goes: a
// STUN server of each side's maps its media sockets to their port plus a
// shift, which that side then names in its SDP, and the relay bound there
// passes what it keeps on to the socket itself. The shifts put the relays
// where few sockets of a shared machine are: ours above our media's range
// of 10000-19999, baresip's above its range of 20000-40000.
class BaresipLoss : public BaresipPeerTest, public ::testing::WithParamInterface<std::tuple<const char*, int>> {
protected:
    void before_stack() override {
        stun_ = std::make_unique<testsupport::StunServer>(true, "127.0.0.1", kOurShift);
        peer_stun_ = std::make_unique<testsupport::StunServer>(true, "127.0.0.1", kPeerShift);
        stun_servers_ = {stun_->address()};
        // Shifted, still a port.
        media_config_.rtp_ports = {10000, 19999};
    }
    void after_stack() override {
        stun_.reset();
        peer_stun_.reset();
    }
    static constexpr std::uint16_t kOurShift = 40000;
    static constexpr std::uint16_t kPeerShift = 20000;
    std::unique_ptr<testsupport::StunServer> stun_, peer_stun_;
};

TEST_P(BaresipLoss, EachSideHearsTheOthersToneThroughLoss) {
    const auto [codec, loss_pct] = GetParam();
    const bool opus = std::string(codec) == "opus";
    ASSERT_EQ(stack_->set_codec_priority("*", 0), sipstack::kSuccess);
    ASSERT_EQ(stack_->set_codec_priority(opus ? "opus" : "PCMU", 200), sipstack::kSuccess);
    const int acc = add_account();
    Baresip peer({.tone_hz = 1000, .stun_server = peer_stun_->address(), .codecs = {opus ? "opus" : "g711"}});
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, peer.uri(), {}), &call));
    // Each relay is bound once its side has named the mapped port.
    std::unique_ptr<SeededLossRelay> to_us, to_peer;
    (void)testsupport::wait_until("both sides' SDP", 10s, [&] {
        std::string answer;
        for (const auto& entry : trace_.snapshot())
            if (entry.direction == "rx" && entry.statusCode == 200 && entry.raw.find("m=audio ") != std::string::npos)
                answer = entry.raw;
        const std::uint16_t ours = audio_port(sent_invite()), theirs = audio_port(answer);
        if (!to_us && ours > kOurShift)
            to_us = std::make_unique<SeededLossRelay>(ours, ours - kOurShift, loss_pct / 100.0, 68);
        if (!to_peer && theirs > kPeerShift)
            to_peer = std::make_unique<SeededLossRelay>(theirs, theirs - kPeerShift, loss_pct / 100.0, 86);
        return to_us && to_peer;
    }, 20ms);
    ASSERT_TRUE(to_us && to_us->bound()) << "our mapped port: " << sent_invite();
    ASSERT_TRUE(to_peer && to_peer->bound()) << peer.log_text();
    ASSERT_TRUE(wait_for(fmt::format("media {} active", call))) << peer.log_text();
    sipstack::StreamInfo stream;
    ASSERT_TRUE(got(stack_->stream_info(call, 0), &stream));
    EXPECT_EQ(stream.codec_name, opus ? "opus" : "PCMU");
    hear_both_ways(call, peer);
    // The loss was there, near the share asked for, both ways.
    for (const auto* relay : {to_us.get(), to_peer.get()}) {
        const double total = double(relay->passed() + relay->dropped());
        ASSERT_GT(total, 50) << "the audio did not go through the relays";
        EXPECT_NEAR(relay->dropped() / total, loss_pct / 100.0, 0.03);
    }
}

INSTANTIATE_TEST_SUITE_P(CodecsAndLoss, BaresipLoss,
                         ::testing::Combine(::testing::Values("opus", "PCMU"), ::testing::Values(5, 15)),
                         [](const auto& info) {
                             return fmt::format("{}{}Percent", std::get<0>(info.param), std::get<1>(info.param));
                         });

// linphone 5.1 with its default list (Opus first) and with Opus alone, both
// ways; with G.729 alone once it is turned on here.
class LinphoneCalls : public BaresipOpus {
protected:
    void incoming_from(Linphone& peer, const char* codec) {
        ASSERT_TRUE(peer.running()) << peer.log_text();
        std::string incoming;
        (void)testsupport::wait_until("linphone's call", 15s, [&] {
            for (const auto& e : events())
                if (e.rfind("incoming ", 0) == 0) incoming = e;
            return !incoming.empty();
        }, 50ms);
        ASSERT_FALSE(incoming.empty()) << peer.log_text();
        const int call = std::stoi(incoming.substr(9));
        ASSERT_EQ(stack_->answer_call(call, 200, ""), sipstack::kSuccess);
        ASSERT_TRUE(wait_for(fmt::format("media {} active", call))) << peer.log_text();
        sipstack::StreamInfo stream;
        ASSERT_TRUE(got(stack_->stream_info(call, 0), &stream));
        EXPECT_EQ(stream.codec_name, codec);
        hear_both_ways(call, peer);
    }
    void outgoing_to(int acc, Linphone& peer, const char* codec) {
        ASSERT_TRUE(peer.running()) << peer.log_text();
        expect_audio_both_ways(acc, peer, [&](int call) {
            sipstack::StreamInfo stream;
            ASSERT_TRUE(got(stack_->stream_info(call, 0), &stream));
            EXPECT_EQ(stream.codec_name, codec);
        });
    }
    std::string us() const { return fmt::format("sip:alice@127.0.0.1:{}", sip_port_); }
};

TEST_F(LinphoneCalls, OpusBothWaysWithItsDefaultList) {
    const int acc = add_account();
    {
        Linphone peer({.tone_hz = 1000});
        outgoing_to(acc, peer, "opus");
    }
    Linphone peer({.tone_hz = 1000, .dial = us()});
    incoming_from(peer, "opus");
}

TEST_F(LinphoneCalls, OpusAloneBothWays) {
    const int acc = add_account();
    {
        Linphone peer({.tone_hz = 1000, .codecs = {"opus"}});
        outgoing_to(acc, peer, "opus");
    }
    Linphone peer({.tone_hz = 1000, .codecs = {"opus"}, .dial = us()});
    incoming_from(peer, "opus");
}

TEST_F(LinphoneCalls, G729AloneBothWaysOnceTurnedOn) {
    ASSERT_EQ(stack_->set_codec_priority("g729", 200), sipstack::kSuccess);
    const int acc = add_account();
    {
        Linphone peer({.tone_hz = 1000, .codecs = {"G729"}});
        outgoing_to(acc, peer, "G729");
    }
    Linphone peer({.tone_hz = 1000, .codecs = {"G729"}, .dial = us()});
    incoming_from(peer, "G729");
}

// Checks and keep-alives share the sockets with SRTP and must pass it untouched.
TEST_F(BaresipIce, MandatorySrtpCallChecksItsPathToo) {
    const int acc = add_account_with_srtp(2);
    Baresip peer({.tone_hz = 1000, .account_params = ";mediaenc=srtp-mand", .ice = true});
    std::string dump;
    expect_audio_both_ways(acc, peer, [&](int call) {
        wait_for_peer_checks(peer, call);
        ASSERT_TRUE(got(stack_->describe_call(call, true), &dump));
    });
    EXPECT_NE(sent_invite().find(" RTP/SAVP "), std::string::npos);
    EXPECT_NE(dump.find("; ICE 127.0.0.1:"), std::string::npos) << dump;
}

// ICE on our side with host candidates only.
class BaresipIceHostOnly : public BaresipIce {
protected:
    void before_stack() override {
        BaresipIce::before_stack();
        stun_servers_.clear();
    }
};

TEST_F(BaresipIceHostOnly, PeerWithoutIceGetsPlainMediaAtTheAddressesItNamed) {
    const int acc = add_account();
    Baresip peer({.tone_hz = 1000});
    std::string dump;
    expect_audio_both_ways(acc, peer, [&](int call) {
        ASSERT_TRUE(got(stack_->describe_call(call, true), &dump));
    });
    EXPECT_NE(sent_invite().find("a=candidate:"), std::string::npos);
    EXPECT_EQ(dump.find("ICE"), std::string::npos) << dump;
    EXPECT_TRUE(logged("The peer does not use ICE"));
}

// An offer without keys never rings an account that requires them.
TEST_F(LibreCallsTest, IncomingPlainOfferToAMandatoryAccountIsRefusedWith488) {
    sipstack::AccountConfig acc;
    acc.id = "\"Alice\" <sip:alice@127.0.0.1>";
    acc.registrar = "sip:127.0.0.1";
    acc.register_on_add = false;
    acc.use_srtp = 2;
    int id = -1;
    ASSERT_TRUE(got(stack_->add_account(acc, true), &id));
    Sipp sipp(uac_is_refused(488), Sipp::Transport::Udp, our_address(), {"-s", "alice"});
    EXPECT_EQ(sipp.wait(), 0) << sipp.messages();
    EXPECT_TRUE(events().empty()) << fmt::format("{}", fmt::join(events(), "\n"));
}

}  // namespace
