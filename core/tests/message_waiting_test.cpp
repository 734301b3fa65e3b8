// Message waiting against peers on loopback: in the stack, the registered
// account subscribes to message-summary at its scripted PBX, whose
// unsolicited NOTIFY changes the count while a stranger's is refused; in the
// headless host, the subscription goes to the account's voicemail address,
// and a count published to kamailio's presence server reaches the page's
// event and clears.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sip/stack/stack.h"
#include "support/headless_process.h"
#include "support/kamailio.h"
#include "support/script_peer.h"
#include "support/stack_results.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using testsupport::acks_final_responses;
using testsupport::loopback;
using testsupport::ScriptPeer;

// Puts a summary into one line, so that events can be compared as strings. A missing urgent count
// becomes "-", which keeps "(-/-)" apart from a reported "(0/0)".
std::string summary_text(const sipstack::MessageSummary& s) {
    return fmt::format("summary {} {}/{} ({}/{})", s.waiting ? "yes" : "no", s.new_messages, s.old_messages,
                       s.urgent_new ? std::to_string(*s.urgent_new) : "-",
                       s.urgent_old ? std::to_string(*s.urgent_old) : "-");
}

// A NOTIFY outside any dialog, as PBXs send voicemail counts unasked.
std::string unsolicited_notify(const std::string& target, std::uint16_t from_port, int n, const std::string& body,
                               const std::string& type = "application/simple-message-summary") {
    // The number n goes into the branch, the From tag and the Call-ID, so each n is a transaction
    // of its own and its answer can be found by Call-ID. The To carries no tag, which is what puts
    // the request outside any dialog.
    return fmt::format(
        "NOTIFY {0} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:{1};branch=z9hG4bKmwi{2}\r\n"
        "From: <sip:voicemail@127.0.0.1:{1}>;tag=vm{2}\r\nTo: <{0}>\r\nCall-ID: mwi{2}@127.0.0.1\r\n"
        "CSeq: 1 NOTIFY\r\nMax-Forwards: 70\r\nEvent: message-summary\r\nContent-Type: {3}\r\n"
        "Content-Length: {4}\r\n\r\n{5}",
        target, from_port, n, type, body.size(), body);
}

// Runs a stack of its own for each test on a loopback UDP port. The callbacks turn what they hear
// into lines in events_, and the test body waits for those lines or lists them; mutex_ guards the
// list between the two sides.
class MessageWaitingTest : public ::testing::Test {
public:
    void SetUp() override {
        // The port is only known to be free when it is picked, and something else may take it
        // before the transport is added. A round that fails destroys its stack and starts again
        // with a new one and a new port, so the setup is repeated in full; the fifth failure fails
        // the test.
        for (int attempt = 1;; ++attempt) {
            stack_ = sipstack::make_libre_stack({"127.0.0.1", "", "null"});
            ASSERT_EQ(stack_->create(), sipstack::kSuccess);
            sipstack::UaConfig ua;
            ua.user_agent = "Orlentic-test";
            // The callback brings just the account's id, so the status is asked for here. It ends
            // up in lines such as "registration 200", and nothing is recorded if the account
            // cannot be read.
            ua.cb.on_registration_state = [this](int acc_id) {
                sipstack::AccountInfo info;
                if (got(stack_->account_info(acc_id), &info)) record(fmt::format("registration {}", info.status));
            };
            // The arrived flag becomes part of the line, so a test that compares the line checks
            // the flag as well.
            ua.cb.on_message_summary = [this](int acc_id, const sipstack::MessageSummary& s, bool arrived) {
                record(fmt::format("acc {} {}{}", acc_id, summary_text(s), arrived ? " arrived" : ""));
            };
            sipstack::LoggingConfig log;
            log.level = 2;
            log.console_level = 2;
            ASSERT_EQ(stack_->init(ua, log, {}), sipstack::kSuccess);
            port_ = testsupport::free_port();
            if (stack_->add_transport(sipstack::TransportType::Udp, {port_})) break;
            stack_->destroy();
            ASSERT_LT(attempt, 5);
        }
        // Started once a transport is in place, after the loop has settled on a stack and a port.
        ASSERT_EQ(stack_->start(), sipstack::kSuccess);
    }
    // The callbacks use this object's list and mutex, and stack_, declared first, would be
    // destroyed after them; so the stack is ended here while they still exist. It may be null,
    // because one test ends and releases it itself.
    void TearDown() override {
        if (stack_) stack_->destroy();
    }

    void record(const std::string& entry) {
        std::lock_guard lock(mutex_);
        events_.push_back(entry);
        cv_.notify_all();
    }
    ::testing::AssertionResult wait_for(const std::string& entry, std::chrono::milliseconds timeout = 10s) {
        // The search covers the whole history, so an entry recorded before the call satisfies the
        // wait at once. For the same reason a second event with the same text cannot be waited for
        // this way.
        std::unique_lock lock(mutex_);
        return testsupport::wait_until("the event \"" + entry + "\"", timeout, lock, cv_, [&] {
            return std::find(events_.begin(), events_.end(), entry) != events_.end();
        });
    }
    // Only the count changes, in the order they came; the registration lines are left out, so that
    // exact comparisons do not depend on how often the account registered.
    std::vector<std::string> summaries() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events_)
            if (e.rfind("acc ", 0) == 0) out.push_back(e);
        return out;
    }

    std::unique_ptr<sipstack::Stack> stack_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// The notifier's tag is the one the PBX's 200 gave the dialog.
std::string in_dialog_notify(const std::string& subscribe, std::uint16_t pbx_port, std::uint16_t from_port, int cseq,
                             const std::string& state, const std::string& body) {
    // Takes the URI from between the angle brackets of the subscriber's Contact. Without brackets
    // the text is kept whole: npos + 1 wraps to 0, and a missing '>' cuts nothing off.
    std::string target = ScriptPeer::header(subscribe, "Contact");
    target = target.substr(target.find('<') + 1);
    target = target.substr(0, target.find('>'));
    // The notifier speaks from the other end of the dialog, so the SUBSCRIBE's To becomes the From
    // and its From becomes the To. from_port fills the Via and the Contact, while pbx_port goes
    // into the tag alone: a stranger can thus send a NOTIFY that fits the dialog and yet comes
    // from its own address.
    return fmt::format(
        "NOTIFY {0} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:{1};branch=z9hG4bKin{2}\r\nFrom: {3};tag=peer{9}\r\n"
        "To: {4}\r\nCall-ID: {5}\r\nCSeq: {2} NOTIFY\r\nContact: <sip:vm@127.0.0.1:{1}>\r\nMax-Forwards: 70\r\n"
        "Event: message-summary\r\nSubscription-State: {6}\r\nContent-Type: application/simple-message-summary\r\n"
        "Content-Length: {7}\r\n\r\n{8}",
        target, from_port, cseq, ScriptPeer::header(subscribe, "To"), ScriptPeer::header(subscribe, "From"),
        ScriptPeer::header(subscribe, "Call-ID"), state, body.size(), body, pbx_port);
}

// The PBX registers the account and takes its SUBSCRIBE; an un-SUBSCRIBE
// gets the final NOTIFY that ends the subscription.
void pbx(ScriptPeer& peer, const std::string& m, const sockaddr_in& from) {
    // The answers to this peer's own NOTIFYs arrive here too. Neither a response nor an ACK is
    // ever answered, so both must be dropped before the last branch replies 200 to whatever is
    // left.
    if (m.rfind("SIP/2.0", 0) == 0) return;
    if (m.rfind("ACK ", 0) == 0) return;
    const std::string contact = ScriptPeer::header(m, "Contact");
    if (m.rfind("REGISTER ", 0) == 0) {
        // Repeats the Contact of the REGISTER to confirm that binding, with 300 seconds, the same
        // time the tests here ask for when they set one.
        peer.reply(m, "200 OK", from, fmt::format("Contact: {};expires=300\r\n", contact));
    } else if (m.rfind("SUBSCRIBE ", 0) == 0 && ScriptPeer::header(m, "Expires") == "0") {
        // This branch has to be tested ahead of the general SUBSCRIBE one, which would match as
        // well. The 200 goes out before the final NOTIFY, whose CSeq of 99 is above the 1 to 3
        // used by the tests, as the numbers within a dialog have to rise.
        peer.reply(m, "200 OK", from, "Expires: 0\r\n");
        peer.send(in_dialog_notify(m, peer.port(), peer.port(), 99, "terminated;reason=timeout", ""), from);
    } else if (m.rfind("SUBSCRIBE ", 0) == 0) {
        // The Contact given here becomes the dialog's target, where later requests of the
        // subscription are sent.
        peer.reply(m, "200 OK", from, fmt::format("Expires: 3600\r\nContact: <sip:vm@{}>\r\n", peer.address()));
    } else {
        peer.reply(m, "200 OK", from);
    }
}

// Finds the first response with this Call-ID. "SIP/2.0 " is eight characters long, so the three
// from index 8 are the code: "SIP/2.0 403 Forbidden" gives "403". Empty while no answer is there,
// which lets a caller poll it.
std::string final_status(const ScriptPeer& peer, const std::string& call_id) {
    for (const auto& m : peer.received())
        if (m.rfind("SIP/2.0 ", 0) == 0 && ScriptPeer::header(m, "Call-ID") == call_id) return m.substr(8, 3);
    return "";
}

TEST_F(MessageWaitingTest, TheCountChangesOnlyByThePbx) {
    ScriptPeer registrar(pbx);
    // Its handler answers nothing; what arrives is still kept for received() and wait_for.
    ScriptPeer stranger([](ScriptPeer&, const std::string&, const sockaddr_in&) {});
    sipstack::AccountConfig acc;
    acc.id = fmt::format("<sip:alice@{}>", registrar.address());
    acc.registrar = fmt::format("sip:{}", registrar.address());
    acc.reg_timeout = 300;
    int id = -1;
    ASSERT_TRUE(got(stack_->add_account(acc, true), &id));
    ASSERT_TRUE(wait_for("registration 200"));
    ASSERT_TRUE(registrar.wait_for("SUBSCRIBE "));
    std::string subscribe;
    for (const auto& m : registrar.received())
        if (m.rfind("SUBSCRIBE ", 0) == 0) subscribe = m;
    // Checks that the stack asks for the right event package and says it can read the type of body
    // the NOTIFYs below carry.
    EXPECT_EQ(ScriptPeer::header(subscribe, "Event"), "message-summary");
    EXPECT_NE(ScriptPeer::header(subscribe, "Accept").find("application/simple-message-summary"), std::string::npos);

    // The NOTIFYs go straight to the stack's own port, with no registration lookup between.
    const std::string target = fmt::format("sip:alice@127.0.0.1:{}", port_);
    const sockaddr_in us = loopback(port_);
    const std::string waiting = "Messages-Waiting: yes\r\nVoice-Message: 3/1 (1/0)\r\n";

    // A stranger's count is refused and changes nothing.
    stranger.send(unsolicited_notify(target, stranger.port(), 1, waiting), us);
    ASSERT_TRUE(stranger.wait_for("SIP/2.0 "));
    // The Call-ID comes from n = 1 in the NOTIFY just sent; the same body is accepted further down
    // when it comes from the PBX.
    EXPECT_EQ(final_status(stranger, "mwi1@127.0.0.1"), "403");

    // The PBX's is taken; a body of another type, or a broken one, is not.
    registrar.send(unsolicited_notify(target, registrar.port(), 2, waiting, "text/plain"), us);
    // Number 2 has a good body under the wrong type and is to get 415; number 3 has the right type
    // but lacks the Messages-Waiting line and is to get 400. Number 4 differs from 2 only in its
    // type and is taken.
    registrar.send(unsolicited_notify(target, registrar.port(), 3, "Voice-Message: 3/1\r\n"), us);
    registrar.send(unsolicited_notify(target, registrar.port(), 4, waiting), us);
    ASSERT_TRUE(wait_for(fmt::format("acc {} summary yes 3/1 (1/0) arrived", id)));
    // The event and the 200 reach the test by different ways, one through the callback and one
    // over the socket, so seeing the event does not mean the answer has arrived.
    ASSERT_TRUE(testsupport::wait_until("the 200", 5s, [&] { return final_status(registrar, "mwi4@127.0.0.1") == "200"; }));
    EXPECT_EQ(final_status(registrar, "mwi2@127.0.0.1"), "415");
    EXPECT_EQ(final_status(registrar, "mwi3@127.0.0.1"), "400");
    EXPECT_EQ(final_status(registrar, "mwi4@127.0.0.1"), "200");

    // The same count again is no change; the cleared one is.
    registrar.send(unsolicited_notify(target, registrar.port(), 5, waiting), us);
    // Number 5 repeats number 4 and is sent ahead of this one, so an event it wrongly caused would
    // stand in the list between the two expected ones.
    registrar.send(unsolicited_notify(target, registrar.port(), 6, "Messages-Waiting: no\r\nVoice-Message: 0/4\r\n"), us);
    // New messages fall from 3 to 0, so the line has no " arrived"; the body has no part in
    // parentheses, hence "(-/-)".
    ASSERT_TRUE(wait_for(fmt::format("acc {} summary no 0/4 (-/-)", id)));
    // The exact list also shows that the stranger's NOTIFY, the two faulty ones and the repeated
    // one recorded nothing.
    EXPECT_EQ(summaries(), (std::vector<std::string>{fmt::format("acc {} summary yes 3/1 (1/0) arrived", id),
                                                     fmt::format("acc {} summary no 0/4 (-/-)", id)}));
}

// A NOTIFY inside the subscription `subscribe` set up, as its notifier would send it from `from_port`.
std::string response_to(const ScriptPeer& peer, const std::string& cseq) {
    // Looks by CSeq, since the NOTIFYs of one subscription share a Call-ID and final_status could
    // not tell them apart. The NOTIFY sent with cseq 2 is answered under "2 NOTIFY".
    for (const auto& m : peer.received())
        if (m.rfind("SIP/2.0 ", 0) == 0 && ScriptPeer::header(m, "CSeq") == cseq) return m.substr(8, 3);
    return "";
}

// The subscription's own NOTIFYs count only from the PBX; one that ends it
// with a delay is followed by a new SUBSCRIBE, and so is a registration
// that comes back after failing.
TEST_F(MessageWaitingTest, TheSubscriptionIsMadeAgainAfterItEndsAndAfterTheRegistrationReturns) {
    // Atomic, because the peer's handler reads it while the test body may be changing it.
    std::atomic<bool> refuse_register{false};
    ScriptPeer registrar([&](ScriptPeer& peer, const std::string& m, const sockaddr_in& from) {
        // Only REGISTERs are refused; other messages go on to pbx, so the subscription keeps being
        // served meanwhile.
        if (m.rfind("REGISTER ", 0) == 0 && refuse_register) peer.reply(m, "403 Forbidden", from);
        else pbx(peer, m, from);
    });
    ScriptPeer stranger([](ScriptPeer&, const std::string&, const sockaddr_in&) {});
    sipstack::AccountConfig acc;
    acc.id = fmt::format("<sip:alice@{}>", registrar.address());
    acc.registrar = fmt::format("sip:{}", registrar.address());
    acc.reg_timeout = 300;
    int id = -1;
    ASSERT_TRUE(got(stack_->add_account(acc, true), &id));
    ASSERT_TRUE(registrar.wait_for("SUBSCRIBE "));
    // Lists the SUBSCRIBEs that ask for a subscription, leaving out those that end one with
    // Expires 0, so that its size tells how many times the stack has asked. Each call takes a new
    // look at what has been received.
    const auto subscribes = [&] {
        std::vector<std::string> out;
        for (const auto& m : registrar.received())
            if (m.rfind("SUBSCRIBE ", 0) == 0 && ScriptPeer::header(m, "Expires") != "0") out.push_back(m);
        return out;
    };
    // The wait above makes sure there is at least one, without which front() would be undefined.
    const std::string first = subscribes().front();
    const sockaddr_in us = loopback(port_);
    const std::string body = "Messages-Waiting: yes\r\nVoice-Message: 1/0\r\n";

    // The tag is made from the registrar's port, so the dialog matches fully and the sender's
    // address is what gives the stranger away.
    stranger.send(in_dialog_notify(first, registrar.port(), stranger.port(), 1, "active;expires=3600", body), us);
    ASSERT_TRUE(stranger.wait_for("SIP/2.0 "));
    EXPECT_EQ(response_to(stranger, "1 NOTIFY"), "403");
    // The same body, now from the PBX and with a higher CSeq, as the order within the dialog asks.
    registrar.send(in_dialog_notify(first, registrar.port(), registrar.port(), 2, "active;expires=3600", body), us);
    ASSERT_TRUE(wait_for(fmt::format("acc {} summary yes 1/0 (-/-) arrived", id)));
    EXPECT_TRUE(testsupport::wait_until("the 200", 5s, [&] { return response_to(registrar, "2 NOTIFY") == "200"; }));

    // Ends the subscription but allows a new attempt after one second, well within the ten seconds
    // waited for it.
    registrar.send(in_dialog_notify(first, registrar.port(), registrar.port(), 3, "terminated;reason=probation;retry-after=1", ""), us);
    ASSERT_TRUE(testsupport::wait_until("a second SUBSCRIBE", 10s, [&] { return subscribes().size() >= 2; }));
    // A new Call-ID shows that this is a new subscription and not a refresh of the ended one.
    EXPECT_NE(ScriptPeer::header(subscribes()[1], "Call-ID"), ScriptPeer::header(first, "Call-ID"));

    // Set ahead of the update, so that the REGISTER it causes already meets the refusal.
    refuse_register = true;
    ASSERT_EQ(stack_->update_registration(id, true), sipstack::kSuccess);
    // The failure must have been seen before the refusal is lifted; otherwise the same REGISTER
    // might still be answered with 200 and the registration would never have failed.
    ASSERT_TRUE(wait_for("registration 403"));
    refuse_register = false;
    ASSERT_EQ(stack_->update_registration(id, true), sipstack::kSuccess);
    // "registration 200" is in the history since the start, so waiting for it would prove nothing;
    // the third SUBSCRIBE is the sign to wait for.
    ASSERT_TRUE(testsupport::wait_until("a SUBSCRIBE after the registration's return", 10s,
                                        [&] { return subscribes().size() >= 3; }));
    // Just the one line from the accepted NOTIFY: neither the end of the subscription nor the
    // failed registration reports a cleared count.
    EXPECT_EQ(summaries().size(), 1u) << "the count stays as the PBX last said";
}

// libre's subscriber takes an in-dialog NOTIFY's Contact as the dialog's
// new target before any handler sees the NOTIFY: a stranger's must be turned
// away before that, or the un-SUBSCRIBE (and every refresh) would go to it.
TEST_F(MessageWaitingTest, AStrangersNotifyInTheSubscriptionDoesNotMoveIt) {
    ScriptPeer registrar(pbx);
    ScriptPeer stranger([](ScriptPeer&, const std::string&, const sockaddr_in&) {});
    sipstack::AccountConfig acc;
    acc.id = fmt::format("<sip:alice@{}>", registrar.address());
    acc.registrar = fmt::format("sip:{}", registrar.address());
    int id = -1;
    ASSERT_TRUE(got(stack_->add_account(acc, true), &id));
    ASSERT_TRUE(registrar.wait_for("SUBSCRIBE "));
    std::string first;
    for (const auto& m : registrar.received())
        if (m.rfind("SUBSCRIBE ", 0) == 0) first = m;
    const std::string body = "Messages-Waiting: yes\r\nVoice-Message: 1/0\r\n";
    // Its Contact names the stranger itself.
    stranger.send(in_dialog_notify(first, registrar.port(), stranger.port(), 1, "active;expires=3600", body),
                  loopback(port_));
    ASSERT_TRUE(stranger.wait_for("SIP/2.0 "));
    EXPECT_EQ(response_to(stranger, "1 NOTIFY"), "403");

    // The stack's end sends the un-SUBSCRIBE to the subscription's target.
    stack_->destroy();
    stack_.reset();
    // The un-SUBSCRIBE is told from the first SUBSCRIBE by its Expires of 0.
    EXPECT_TRUE(testsupport::wait_until("the un-SUBSCRIBE at the PBX", 10s, [&] {
        for (const auto& m : registrar.received())
            if (m.rfind("SUBSCRIBE ", 0) == 0 && ScriptPeer::header(m, "Expires") == "0") return true;
        return false;
    }));
    // Checked after the un-SUBSCRIBE has been seen at the PBX, so one sent to the stranger instead
    // would have failed above, and one sent to both would make this 2.
    EXPECT_EQ(stranger.received().size(), 1u) << "the stranger hears nothing but its refusal";
    EXPECT_TRUE(summaries().empty());
}

// The account's voicemail address, through the headless host: the SUBSCRIBE
// goes to its user at the PBX, over the account's transport and at its port
// unless the address names one, and the mailbox's NOTIFY reaches the page;
// an account without one subscribes to its own address.
TEST(MessageWaitingHost, TheSubscriptionGoesToTheConfiguredVoicemailAddress) {
    using nlohmann::json;
    const std::string body = "Messages-Waiting: yes\r\nVoice-Message: 4/2\r\n";
    // Counts the mailbox at once in the subscription's first NOTIFY.
    const auto mailbox = [&](ScriptPeer& peer, const std::string& m, const sockaddr_in& from) {
        // pbx answers with the 200 first, which sets up the dialog that the NOTIFY then belongs
        // to. An un-SUBSCRIBE gets its final NOTIFY from pbx and no count.
        pbx(peer, m, from);
        if (m.rfind("SUBSCRIBE ", 0) == 0 && ScriptPeer::header(m, "Expires") != "0")
            peer.send(in_dialog_notify(m, peer.port(), peer.port(), 1, "active;expires=3600", body), from);
    };
    // Only this peer reports a count, so the one sip:message_waiting event awaited at the end can
    // be pinned to account a1.
    ScriptPeer udp_pbx(mailbox);
    ScriptPeer tcp_pbx(pbx, ScriptPeer::Transport::Tcp);
    ScriptPeer own_pbx(pbx);
    struct Case {
        ScriptPeer* peer;
        json account;
        std::string request_uri;
    };
    // The first address has blanks around it and no port: the blanks go and the account's port is
    // added. The second names its port, and the account's TCP shows as ";transport=tcp". The third
    // is null, so carol's own address is used.
    const Case cases[] = {
        {&udp_pbx,
         {{"id", "a1"}, {"sipUser", "alice"}, {"port", udp_pbx.port()}, {"voicemailUri", " sip:*97@127.0.0.1 "}},
         fmt::format("sip:*97@127.0.0.1:{}", udp_pbx.port())},
        {&tcp_pbx,
         {{"id", "a2"}, {"sipUser", "bob"}, {"port", tcp_pbx.port()}, {"transport", "TCP"},
          {"voicemailUri", fmt::format("sip:8000@127.0.0.1:{}", tcp_pbx.port())}},
         fmt::format("sip:8000@127.0.0.1:{};transport=tcp", tcp_pbx.port())},
        {&own_pbx, {{"id", "a3"}, {"sipUser", "carol"}, {"port", own_pbx.port()}, {"voicemailUri", nullptr}},
         fmt::format("sip:carol@127.0.0.1:{}", own_pbx.port())},
    };
    testsupport::TempDir dir;
    testsupport::HeadlessProcess host(
        testsupport::HeadlessProcess::Options{dir.path(), {"--sip-bind", "127.0.0.1", "--audio", "null"}, {}});
    ASSERT_TRUE(host.request("sip_initialize").contains("ok"));
    for (const auto& c : cases) {
        json account = c.account;
        // Adds the fields the accounts share to a copy, as the cases themselves are const and are
        // gone through again below.
        account.update({{"displayName", ""}, {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"}});
        ASSERT_EQ(host.request("sip_register", {{"account", account}})["ok"], nullptr) << account.dump();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account.dump());
        ASSERT_TRUE(c.peer->wait_for("SUBSCRIBE ")) << host.stderr_text();
        std::string subscribe;
        for (const auto& m : c.peer->received())
            if (m.rfind("SUBSCRIBE ", 0) == 0) subscribe = m;
        // The request line is what ends at the first line break; comparing it whole also catches a
        // port or transport parameter that is missing or given twice.
        EXPECT_EQ(subscribe.substr(0, subscribe.find("\r\n")), "SUBSCRIBE " + c.request_uri + " SIP/2.0");
        EXPECT_EQ(ScriptPeer::header(subscribe, "To"), "<" + c.request_uri + ">");
        // The voicemail address changes the target and not the sender: for the first account the
        // request goes to *97 while the From still names alice.
        EXPECT_NE(ScriptPeer::header(subscribe, "From").find(c.account["sipUser"].get<std::string>() + "@127.0.0.1"),
                  std::string::npos);
        EXPECT_EQ(ScriptPeer::header(subscribe, "Event"), "message-summary");
    }
    const auto counted = host.wait_event("sip:message_waiting", 10s);
    ASSERT_TRUE(counted) << host.stderr_text();
    // "4/2" comes without urgent counts, which reach the page as null rather than 0.
    EXPECT_EQ((*counted)["payload"], (json{{"accountId", "a1"}, {"waiting", true}, {"newMessages", 4}, {"oldMessages", 2},
                                          {"urgentNew", nullptr}, {"urgentOld", nullptr}}));
    EXPECT_EQ(host.finish(), 0);
}

// A voicemail server's report of alice's mailbox, as kamailio's presence takes it.
std::string publish(std::uint16_t from_port, std::uint16_t kamailio_port, int n, const std::string& body) {
    // Each n makes a PUBLISH with its own Call-ID, tag and branch, and none refers to an earlier
    // one, so the second report is a publication of its own. The address is alice's without a
    // port, the same one the log line awaited below shows in the subscription.
    return fmt::format(
        "PUBLISH sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:{0};branch=z9hG4bKpub{2}\r\n"
        "From: <sip:voicemail@127.0.0.1:{0}>;tag=pub{2}\r\nTo: <sip:alice@127.0.0.1>\r\n"
        "Call-ID: pub{2}@127.0.0.1\r\nCSeq: 1 PUBLISH\r\nMax-Forwards: 70\r\nEvent: message-summary\r\n"
        "Expires: 600\r\nContent-Type: application/simple-message-summary\r\nContent-Length: {3}\r\n\r\n{4}",
        from_port, kamailio_port, n, body.size(), body);
}

TEST(MessageWaitingKamailio, APublishedCountReachesThePageAndClears) {
    using nlohmann::json;
    testsupport::Kamailio::Options options;
    options.message_summary = true;
    testsupport::Kamailio kamailio(options);
    testsupport::TempDir dir;
    testsupport::HeadlessProcess host(
        testsupport::HeadlessProcess::Options{dir.path(), {"--sip-bind", "127.0.0.1", "--audio", "null"}, {}});
    ASSERT_TRUE(host.request("sip_initialize").contains("ok"));
    const json account = {{"id", "a1"},          {"displayName", "Alice"},     {"sipUser", "alice"},
                          {"sipDomain", "127.0.0.1"}, {"sipPassword", "alicepw"}, {"port", kamailio.udp_port()}};
    ASSERT_EQ(host.request("sip_register", {{"account", account}})["ok"], nullptr);
    // Publishing waits until the SUBSCRIBE has reached kamailio, so that the count has a
    // subscriber to be passed on to.
    ASSERT_TRUE(kamailio.wait_log("SUBSCRIBE message-summary sip:alice@127.0.0.1")) << kamailio.log_text();

    const auto waiting_event = [&](bool waiting) {
        // The event name is tested first, with an empty default, because other lines of the host
        // have no event or payload, and reading a missing key of a const json is undefined.
        return host.wait_line(
            [&](const json& l) {
                return l.value("event", "") == "sip:message_waiting" && l["payload"]["waiting"] == waiting;
            },
            15s);
    };
    ScriptPeer voicemail([](ScriptPeer&, const std::string&, const sockaddr_in&) {});
    voicemail.send(publish(voicemail.port(), kamailio.udp_port(), 1, "Messages-Waiting: yes\r\nVoice-Message: 2/5 (1/0)\r\n"),
                   loopback(kamailio.udp_port()));
    const auto set = waiting_event(true);
    ASSERT_TRUE(set) << kamailio.log_text() << host.stderr_text();
    // "2/5 (1/0)" reaches the page with its urgent counts as numbers, the 0 included.
    EXPECT_EQ((*set)["payload"], (json{{"accountId", "a1"}, {"waiting", true}, {"newMessages", 2}, {"oldMessages", 5},
                                       {"urgentNew", 1}, {"urgentOld", 0}}));
    // New messages came: the desktop hears of them, in the interface's language (Portuguese until one is stored).
    const auto note = host.wait_line([](const json& l) { return l.contains("notification"); }, 5s);
    ASSERT_TRUE(note);
    // The numbers in the text are the new and old counts of the same report; the urgent ones are
    // not mentioned.
    EXPECT_EQ((*note)["notification"], (json{{"title", "Nova mensagem de voz"}, {"body", "2 novas, 5 antigas"}}));

    voicemail.send(publish(voicemail.port(), kamailio.udp_port(), 2, "Messages-Waiting: no\r\nVoice-Message: 0/7\r\n"),
                   loopback(kamailio.udp_port()));
    // Asks for waiting to be false, so the earlier event with true cannot satisfy it.
    const auto cleared = waiting_event(false);
    ASSERT_TRUE(cleared) << kamailio.log_text();
    // The second report has no part in parentheses, so the urgent counts go back to null instead
    // of keeping the 1 and 0 of the first.
    EXPECT_EQ((*cleared)["payload"],
              (json{{"accountId", "a1"}, {"waiting", false}, {"newMessages", 0}, {"oldMessages", 7},
                    {"urgentNew", nullptr}, {"urgentOld", nullptr}}));
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
