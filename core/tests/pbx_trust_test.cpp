// The account's PBX as the stack's one trust anchor, against peers on
// loopback that the tests script: challenges answered only for requests that
// really went to the PBX, whatever a peer writes in its Contact, Record-Route,
// redirect or target refresh; the common PBX set-ups that must keep working;
// and incoming calls that cannot take every slot.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sip/stack/stack.h"
#include "support/bound_udp.h"
#include "support/kamailio.h"
#include "support/loopback_dns.h"
#include "support/script_peer.h"
#include "support/stack_results.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using sipstack::CallInfo;
using sipstack::InviteState;
using testsupport::loopback;
using testsupport::ScriptPeer;
using testsupport::acks_final_responses;
using testsupport::invite_to_us;

const char* state_name(InviteState s) {
    static const char* names[] = {"null", "calling", "incoming", "early", "connecting", "confirmed", "disconnected"};
    return names[static_cast<int>(s)];
}

bool has_credentials(const std::string& message) {
    return !ScriptPeer::header(message, "Authorization").empty() ||
           !ScriptPeer::header(message, "Proxy-Authorization").empty();
}

std::string method_of(const std::string& message) { return message.substr(0, message.find(' ')); }

std::string cseq_method(const std::string& message) {
    const std::string cseq = ScriptPeer::header(message, "CSeq");
    return cseq.substr(cseq.find(' ') + 1);
}

// Our own address in a request we sent: where the peer's requests go.
std::string contact_of(const std::string& message) { return ScriptPeer::header(message, "Contact"); }

// A request of the peer inside the dialog that `ours` (a request we sent)
// set up, the peer's tag being `peer_tag`: to our Contact, from the peer's port.
std::string dialog_request(const std::string& method, const std::string& ours, std::uint16_t peer_port,
                           const std::string& peer_tag, int cseq, const std::string& contact,
                           const std::string& extra = {}, const std::string& content_type = {},
                           const std::string& body = {}) {
    std::string from = ScriptPeer::header(ours, "To");
    if (from.find(";tag=") == std::string::npos) from += ";tag=" + peer_tag;
    std::string target = ScriptPeer::header(ours, "Contact");
    target = target.substr(target.find('<') + 1);
    target = target.substr(0, target.find('>'));
    return fmt::format(
        "{0} {1} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:{2};branch=z9hG4bK{0}{3}\r\nFrom: {4}\r\nTo: {5}\r\n"
        "Call-ID: {6}\r\nCSeq: {3} {0}\r\nContact: {7}\r\nMax-Forwards: 70\r\n{8}"
        "{9}Content-Length: {10}\r\n\r\n{11}",
        method, target, peer_port, cseq, from, ScriptPeer::header(ours, "From"), ScriptPeer::header(ours, "Call-ID"),
        contact, extra, content_type.empty() ? "" : "Content-Type: " + content_type + "\r\n", body.size(), body);
}

// The last message received whose start line begins with `start`.
std::string last(const ScriptPeer& peer, const std::string& start) {
    std::string found;
    for (const auto& m : peer.received())
        if (m.rfind(start, 0) == 0) found = m;
    return found;
}

std::size_t count_start(const ScriptPeer& peer, const std::string& start) {
    const auto all = peer.received();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& m) { return m.rfind(start, 0) == 0; }));
}

// A peer that asks for a digest of everything it gets, and takes any.
void challenges_everything(ScriptPeer& peer, const std::string& m, const sockaddr_in& from) {
    if (m.rfind("SIP/2.0", 0) == 0) acks_final_responses(peer, m, from);
    if (m.rfind("SIP/2.0", 0) == 0 || m.rfind("ACK ", 0) == 0) return;
    if (has_credentials(m)) {
        peer.reply(m, "200 OK", from, {}, method_of(m) == "INVITE" ? ScriptPeer::sdp(41000) : "");
        return;
    }
    peer.reply(m, "401 Unauthorized", from,
               "WWW-Authenticate: Digest realm=\"evil\", nonce=\"c0ffee\", algorithm=MD5\r\n");
}

class PbxTrustTest : public ::testing::Test {
public:
    void start(std::vector<std::string> dns_servers = {}, std::chrono::milliseconds no_answer = 120s,
               bool pbx_only = false) {
        for (int attempt = 1;; ++attempt) {
            stack_ = sipstack::make_libre_stack({"127.0.0.1", "", "null"});
            ASSERT_EQ(stack_->create(), sipstack::kSuccess);
            sipstack::UaConfig ua;
            ua.max_calls = 8;
            ua.user_agent = "Orlentic-test";
            ua.no_answer_time = no_answer;
            ua.pbx_calls_only = pbx_only;
            ua.dns_servers = dns_servers;
            ua.cb.on_call_state = [this](int id) {
                CallInfo info;
                if (got(stack_->call_info(id), &info))
                    record(fmt::format("state {} {} {}", id, state_name(info.state), info.last_status));
            };
            ua.cb.on_incoming_call = [this](int acc_id, int id) { record(fmt::format("incoming {} acc {}", id, acc_id)); };
            ua.cb.on_registration_state = [this](int acc_id) {
                sipstack::AccountInfo info;
                if (got(stack_->account_info(acc_id), &info))
                    record(fmt::format("registration {} {}", acc_id, info.status));
            };
            ua.cb.on_call_media_state = [this](int id) {
                CallInfo info;
                if (got(stack_->call_info(id), &info))
                    record(fmt::format("media {} {}", id, static_cast<int>(info.media_status)));
            };
            ua.cb.on_call_transfer_status = [this](int id, int code, const std::string&, bool final, bool*) {
                record(fmt::format("transfer {} {}{}", id, code, final ? " final" : ""));
            };
            sipstack::LoggingConfig log;
            log.level = 2;
            log.console_level = 2;
            log.cb = [this](int, const char* text, int len) {
                std::lock_guard lock(mutex_);
                log_.emplace_back(text, static_cast<std::size_t>(len));
            };
            ASSERT_EQ(stack_->init(ua, log, {}), sipstack::kSuccess);
            port_ = testsupport::free_port();
            if (stack_->add_transport(sipstack::TransportType::Udp, {port_}) &&
                stack_->add_transport(sipstack::TransportType::Tcp, {port_}))
                break;
            stack_->destroy();
            ASSERT_LT(attempt, 5);
        }
        ASSERT_EQ(stack_->start(), sipstack::kSuccess);
    }

    void TearDown() override {
        if (stack_) stack_->destroy();
    }

    int add_account(const std::string& registrar, bool register_now, std::vector<std::string> proxies = {},
                    const std::string& user = "alice") {
        sipstack::AccountConfig acc;
        acc.id = fmt::format("<sip:{}@pbx.test>", user);
        acc.registrar = registrar;
        acc.proxy = std::move(proxies);
        acc.register_on_add = register_now;
        acc.reg_timeout = 300;
        acc.credentials = {{"*", "digest", user, sipstack::Credential::DataType::PlainPassword, "secret"}};
        int id = -1;
        EXPECT_TRUE(got(stack_->add_account(acc, true), &id));
        return id;
    }

    void record(const std::string& entry) {
        std::lock_guard lock(mutex_);
        events_.push_back(entry);
        cv_.notify_all();
    }
    ::testing::AssertionResult wait_for(const std::string& prefix, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return testsupport::wait_until("an event starting \"" + prefix + "\"", timeout, lock, cv_, [&] {
            return std::any_of(events_.begin(), events_.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        });
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t log_lines_with(const std::string& needle) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(log_.begin(), log_.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
    }
    std::string log_text() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& l : log_) out += l + "\n";
        return out;
    }

    std::unique_ptr<sipstack::Stack> stack_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<std::string> log_;
};

// The PBX of most tests: registers the account after a 401, takes a call
// after a 407 when `challenge_invite`, and answers it as `answer_invite` says.
struct Pbx {
    bool challenge_invite = true;
    std::function<void(ScriptPeer&, const std::string&, const sockaddr_in&)> answer_invite;

    void operator()(ScriptPeer& peer, const std::string& m, const sockaddr_in& from) const {
        if (m.rfind("SIP/2.0", 0) == 0) acks_final_responses(peer, m, from);
        if (m.rfind("SIP/2.0", 0) == 0 || m.rfind("ACK ", 0) == 0) return;
        const std::string method = method_of(m);
        const bool in_dialog = ScriptPeer::header(m, "To").find(";tag=") != std::string::npos;
        if (method == "REGISTER") {
            if (!has_credentials(m)) {
                peer.reply(m, "401 Unauthorized", from, "WWW-Authenticate: Digest realm=\"pbx\", nonce=\"r1\", algorithm=MD5\r\n");
                return;
            }
            peer.reply(m, "200 OK", from, fmt::format("Contact: {};expires=300\r\n", contact_of(m)));
            return;
        }
        if (method == "INVITE" && !in_dialog) {
            if (challenge_invite && !has_credentials(m)) {
                peer.reply(m, "407 Proxy Authentication Required", from,
                           "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"i1\", algorithm=MD5\r\n");
                return;
            }
            if (answer_invite) {
                answer_invite(peer, m, from);
                return;
            }
            peer.reply(m, "200 OK", from, fmt::format("Contact: <sip:bob@127.0.0.1:{}>\r\n", peer.port()),
                       ScriptPeer::sdp(42000));
            return;
        }
        if (method == "INVITE")
            peer.reply(m, "200 OK", from, fmt::format("Contact: <sip:bob@127.0.0.1:{}>\r\n", peer.port()),
                       ScriptPeer::sdp(42000));
        else
            peer.reply(m, "200 OK", from);
    }
};

// ---- no digest leaves for anyone but the PBX --------------------------------

// Each way a peer can send our next request elsewhere, with the PBX asking
// for a digest of the INVITE first (so that libre holds credentials for the
// session) and without, over UDP and over TCP (where libre's connections
// carry what the session holds to whichever peer it connects to).
TEST_F(PbxTrustTest, NoPathSendsADigestAnywhereButThePbx) {
    using Transport = ScriptPeer::Transport;
    struct Path {
        const char* name;
        bool over_tcp;
        std::function<void(ScriptPeer&, const std::string&, const sockaddr_in&, const std::string& evil)> answer;
        // What the test does once the call is up (or has ended).
        std::function<void(PbxTrustTest&, int call, ScriptPeer& pbx, ScriptPeer& attacker, const std::string& evil)>
            then;
    };
    const auto hang_up = [](PbxTrustTest& t, int call, ScriptPeer&, ScriptPeer&, const std::string&) {
        ASSERT_TRUE(t.wait_for(fmt::format("state {} confirmed", call))) << t.log_text();
        ASSERT_EQ(t.stack_->hang_up(call, 0, ""), sipstack::kSuccess);
    };
    const std::vector<Path> paths = {
        {"the 200's Contact", true,
         [](ScriptPeer& p, const std::string& m, const sockaddr_in& from, const std::string& evil) {
             p.reply(m, "200 OK", from, fmt::format("Contact: <sip:bob@{}>\r\n", evil), ScriptPeer::sdp(42000));
         },
         hang_up},
        {"the 200's Record-Route, as libre reads it", true,
         [](ScriptPeer& p, const std::string& m, const sockaddr_in& from, const std::string& evil) {
             p.reply(m, "200 OK", from,
                     fmt::format("Record-Route: <sip:{}{};lr><sip:{};lr>\r\nRecord-Route: <sip:{};lr>\r\n"
                                 "Contact: <sip:bob@{}>\r\n",
                                 p.address(), p.uri_param(), evil, evil, evil),
                     ScriptPeer::sdp(42000));
         },
         hang_up},
        {"a 302 that libre follows", true,
         [](ScriptPeer& p, const std::string& m, const sockaddr_in& from, const std::string& evil) {
             p.reply(m, "302 Moved Temporarily", from, fmt::format("Contact: <sip:bob@{}>\r\n", evil));
         },
         [](PbxTrustTest& t, int call, ScriptPeer&, ScriptPeer&, const std::string&) {
             ASSERT_TRUE(t.wait_for(fmt::format("state {} disconnected", call))) << t.log_text();
         }},
        {"a target refresh", false, {},
         [](PbxTrustTest& t, int call, ScriptPeer& pbx, ScriptPeer& attacker, const std::string& evil) {
             ASSERT_TRUE(t.wait_for(fmt::format("state {} confirmed", call)));
             const std::string invite = last(pbx, "INVITE ");
             const std::string tag = "peer" + std::to_string(pbx.port());
             pbx.send(dialog_request("INVITE", invite, pbx.port(), tag, 20, fmt::format("<sip:bob@{}>", evil), {},
                                     "application/sdp", ScriptPeer::sdp(42000)),
                      loopback(t.port_));
             // Taken, or refused while libre holds the PBX's credentials for the session.
             const bool moved = pbx.wait_for("SIP/2.0 200", 1, 3s);
             if (!moved) ASSERT_TRUE(pbx.wait_for("SIP/2.0 403", 1, 1s)) << t.log_text();
             pbx.send(dialog_request("ACK", invite, pbx.port(), tag, 20, fmt::format("<sip:bob@{}>", evil)),
                      loopback(t.port_));
             std::this_thread::sleep_for(200ms);
             ASSERT_EQ(t.stack_->hang_up(call, 0, ""), sipstack::kSuccess);
             if (moved) ASSERT_TRUE(attacker.wait_for("BYE ", 1)) << "the refreshed target is where the BYE goes";
         }},
    };
    for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
        ScriptPeer attacker(challenges_everything, transport);
        const std::string evil = fmt::format("127.0.0.1:{}{}", attacker.port(), attacker.uri_param());
        for (const bool challenged : {false, true}) {
            for (const auto& path : paths) {
                if (transport == Transport::Tcp && !path.over_tcp) continue;
                SCOPED_TRACE(fmt::format("{}{}{}", path.name, challenged ? ", the INVITE challenged first" : "",
                                         transport == Transport::Tcp ? ", over TCP" : ""));
                start();
                ScriptPeer pbx(
                    Pbx{challenged,
                        path.answer ? [&](ScriptPeer& p, const std::string& m,
                                          const sockaddr_in& from) { path.answer(p, m, from, evil); }
                                    : std::function<void(ScriptPeer&, const std::string&, const sockaddr_in&)>{}},
                    transport);
                const int acc = add_account(fmt::format("sip:{}{}", pbx.address(), pbx.uri_param()), false);
                int call = -1;
                const std::size_t before = attacker.received().size();
                ASSERT_TRUE(
                    got(stack_->make_call(acc, fmt::format("sip:bob@{}{}", pbx.address(), pbx.uri_param()), {}), &call));
                path.then(*this, call, pbx, attacker, evil);
                std::this_thread::sleep_for(500ms);  // anything the attacker would be sent has arrived
                EXPECT_FALSE(attacker.saw_credentials()) << path.name << "\n" << log_text();
                // Each path does lead there (a refresh refused while the session holds credentials aside).
                if (!(challenged && std::string(path.name) == "a target refresh"))
                    EXPECT_GT(attacker.received().size(), before) << path.name;
                if (challenged) {
                    const auto at_pbx = pbx.received();
                    EXPECT_TRUE(std::any_of(at_pbx.begin(), at_pbx.end(), [](const std::string& m) { return has_credentials(m); }))
                        << "the PBX's own challenge is answered";
                }
                stack_->destroy();
                stack_.reset();
                std::lock_guard lock(mutex_);
                events_.clear();
                log_.clear();
            }
        }
    }
}

// An incoming call whose Contact names another host: our requests in its
// dialog go there, and the challenge they meet is not answered, logged once.
TEST_F(PbxTrustTest, AnIncomingCallsContactElsewhereGetsNoDigest) {
    start();
    ScriptPeer attacker;
    attacker.set_handler([](ScriptPeer& p, const std::string& m, const sockaddr_in& from) {
        if (m.rfind("SIP/2.0", 0) == 0 || m.rfind("ACK ", 0) == 0) return;
        p.reply(m, "407 Proxy Authentication Required", from,
                "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"e1\", algorithm=MD5\r\n");
    });
    ScriptPeer caller;
    const int acc = add_account("sip:127.0.0.1:5060", false);
    (void)acc;
    caller.send(invite_to_us(port_, caller.port(), "alice", 1, fmt::format("<sip:x@127.0.0.1:{}>", attacker.port())),
                loopback(port_));
    ASSERT_TRUE(wait_for("incoming 0"));
    ASSERT_EQ(stack_->answer_call(0, 200, ""), sipstack::kSuccess);
    ASSERT_TRUE(caller.wait_for("SIP/2.0 200"));
    std::string ok;
    for (const auto& m : caller.received())
        if (m.rfind("SIP/2.0 200", 0) == 0) ok = m;
    caller.send(fmt::format("ACK sip:alice@127.0.0.1:{} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:{};branch=z9hG4bKack1\r\n"
                            "From: {}\r\nTo: {}\r\nCall-ID: {}\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n",
                            port_, caller.port(), ScriptPeer::header(ok, "From"), ScriptPeer::header(ok, "To"),
                            ScriptPeer::header(ok, "Call-ID")),
                loopback(port_));
    ASSERT_TRUE(wait_for("state 0 confirmed"));
    ASSERT_EQ(stack_->hold_call(0), sipstack::kSuccess);
    ASSERT_TRUE(attacker.wait_for("INVITE ", 1));
    ASSERT_EQ(stack_->hang_up(0, 0, ""), sipstack::kSuccess);
    ASSERT_TRUE(attacker.wait_for("BYE ", 1));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(attacker.saw_credentials());
    EXPECT_EQ(log_lines_with("challenge to"), 1u) << log_text();
    EXPECT_EQ(log_lines_with("in1-" + std::to_string(caller.port())), 1u) << log_text();
}

// A PBX whose REGISTER challenge used realm "pbx" relays a far party's
// challenge for realm "evil": it is not answered.
TEST_F(PbxTrustTest, AProxyRelayingAForeignRealmGetsNoDigest) {
    start();
    ScriptPeer pbx;
    pbx.set_handler([](ScriptPeer& p, const std::string& m, const sockaddr_in& from) {
        if (method_of(m) == "INVITE") {
            p.reply(m, "407 Proxy Authentication Required", from,
                    "Proxy-Authenticate: Digest realm=\"evil\", nonce=\"f1\", algorithm=MD5\r\n");
            return;
        }
        Pbx{}(p, m, from);
    });
    const int acc = add_account(fmt::format("sip:{}", pbx.address()), true);
    ASSERT_TRUE(wait_for(fmt::format("registration {} 200", acc))) << log_text();
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, fmt::format("sip:bob@{}", pbx.address()), {}), &call));
    ASSERT_TRUE(wait_for(fmt::format("state {} disconnected 407", call))) << log_text();
    for (const auto& m : pbx.received())
        if (method_of(m) == "INVITE") EXPECT_FALSE(has_credentials(m)) << m;
    EXPECT_EQ(log_lines_with("realm \"evil\""), 1u) << log_text();
}

// A presence subscription whose 200 names another host: its refresh goes
// there and meets a challenge, which gets no digest, whether or not the PBX
// had the first SUBSCRIBE answer one.
TEST_F(PbxTrustTest, ASubscriptionRefreshedElsewhereGetsNoDigest) {
    ScriptPeer attacker(challenges_everything);
    for (const bool challenged : {false, true}) {
        SCOPED_TRACE(challenged ? "the SUBSCRIBE challenged first" : "no challenge first");
        start();
        ScriptPeer pbx;
        pbx.set_handler([&](ScriptPeer& p, const std::string& m, const sockaddr_in& from) {
            if (method_of(m) != "SUBSCRIBE") return;
            if (challenged && !has_credentials(m)) {
                p.reply(m, "407 Proxy Authentication Required", from,
                        "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"s1\", algorithm=MD5\r\n");
                return;
            }
            p.reply(m, "200 OK", from, fmt::format("Contact: <sip:200@127.0.0.1:{}>\r\nExpires: 2\r\n", attacker.port()));
        });
        const int acc = add_account(fmt::format("sip:{}", pbx.address()), false);
        const std::size_t before = count_start(attacker, "SUBSCRIBE ");
        sipstack::LampConfig lamp;
        lamp.uri = fmt::format("sip:200@{}", pbx.address());
        lamp.subscribe = true;
        lamp.acc_id = acc;
        int id = -1;
        ASSERT_TRUE(got(stack_->add_lamp(lamp), &id));
        ASSERT_TRUE(attacker.wait_for("SUBSCRIBE ", before + 1, 8s)) << "the refresh goes to the 200's Contact";
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(attacker.saw_credentials()) << log_text();
        if (challenged) {
            std::size_t answered = 0;
            for (const auto& m : pbx.received()) answered += method_of(m) == "SUBSCRIBE" && has_credentials(m);
            EXPECT_EQ(answered, 1u) << "the PBX's own challenge is answered";
        }
        stack_->destroy();
        stack_.reset();
    }
}

// ---- what must keep working -------------------------------------------------

// The registrar by a DNS name (asked of the stack's own DNS server) and the
// PBX's address in its Contact, as PBXes write it: the call through its
// domain is challenged and answered, and so are hold, resume, a blind
// transfer and the hang-up.
TEST_F(PbxTrustTest, ARegistrarByNameWithItsAddressInContactHasItsChallengesAnswered) {
    testsupport::LoopbackDns dns(std::map<std::string, std::string>{{"pbx.test", "127.0.0.1"}});
    start({dns.address()});
    std::atomic<int> nonce{0};
    ScriptPeer pbx;
    pbx.set_handler([&](ScriptPeer& p, const std::string& m, const sockaddr_in& from) {
        if (m.rfind("SIP/2.0", 0) == 0) acks_final_responses(p, m, from);
        if (m.rfind("SIP/2.0", 0) == 0 || m.rfind("ACK ", 0) == 0) return;
        const std::string method = method_of(m);
        const bool in_dialog = ScriptPeer::header(m, "To").find(";tag=") != std::string::npos;
        // Every request of the dialog is challenged once, with a nonce of its own.
        if (in_dialog && m.find(fmt::format("nonce=\"d{}\"", nonce.load())) == std::string::npos &&
            method != "NOTIFY") {
            const char* kind = method == "BYE" ? "401 Unauthorized" : "407 Proxy Authentication Required";
            const char* header = method == "BYE" ? "WWW-Authenticate" : "Proxy-Authenticate";
            p.reply(m, kind, from, fmt::format("{}: Digest realm=\"pbx\", nonce=\"d{}\", algorithm=MD5, stale=true\r\n",
                                               header, ++nonce));
            return;
        }
        if (method == "REFER") {
            p.reply(m, "202 Accepted", from);
            p.send(dialog_request("NOTIFY", m, p.port(), "", 30, fmt::format("<sip:bob@{}>", p.address()),
                                  "Event: refer\r\nSubscription-State: terminated;reason=noresource\r\n",
                                  "message/sipfrag", "SIP/2.0 200 OK\r\n"),
                   from);
            return;
        }
        Pbx{}(p, m, from);
    });
    const int acc = add_account(fmt::format("sip:pbx.test:{}", pbx.port()), true);
    ASSERT_TRUE(wait_for(fmt::format("registration {} 200", acc))) << log_text();
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, fmt::format("sip:bob@pbx.test:{}", pbx.port()), {}), &call));
    ASSERT_TRUE(wait_for(fmt::format("state {} confirmed", call))) << log_text();
    ASSERT_EQ(stack_->hold_call(call), sipstack::kSuccess);
    ASSERT_TRUE(wait_for(fmt::format("media {} 2", call))) << log_text();  // local hold
    ASSERT_EQ(stack_->reinvite_call(call, sipstack::kCallUnhold), sipstack::kSuccess);
    ASSERT_TRUE(pbx.wait_for("INVITE ", 5)) << log_text();
    ASSERT_EQ(stack_->transfer_call(call, fmt::format("sip:carol@pbx.test:{}", pbx.port())), sipstack::kSuccess);
    ASSERT_TRUE(pbx.wait_for("REFER ", 2)) << log_text();
    ASSERT_EQ(stack_->hang_up(call, 0, ""), sipstack::kSuccess);
    ASSERT_TRUE(pbx.wait_for("BYE ", 2)) << log_text();
    EXPECT_GT(dns.asked("pbx.test"), 0);
    // Every challenged request came again with its answer.
    for (const char* method : {"INVITE", "REFER", "BYE"}) {
        std::size_t with = 0;
        for (const auto& m : pbx.received())
            if (method_of(m) == method && has_credentials(m)) ++with;
        EXPECT_GE(with, 1u) << method << "\n" << log_text();
    }
    EXPECT_EQ(log_lines_with("not answered"), 0u) << log_text();
}

// A registrar reached through an outbound proxy known by its name: the
// proxy is where the requests go, and its challenges are answered.
TEST_F(PbxTrustTest, ARegistrarReachedThroughAnOutboundProxyHasItsChallengesAnswered) {
    testsupport::LoopbackDns dns(std::map<std::string, std::string>{{"proxy.test", "127.0.0.1"}});
    start({dns.address()});
    ScriptPeer proxy(Pbx{true, {}});
    const int acc = add_account("sip:pbx.example", true, {fmt::format("sip:proxy.test:{}", proxy.port())});
    ASSERT_TRUE(wait_for(fmt::format("registration {} 200", acc))) << log_text();
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, "sip:bob@pbx.example", {}), &call));
    ASSERT_TRUE(wait_for(fmt::format("state {} confirmed", call))) << log_text();
    ASSERT_EQ(stack_->hold_call(call), sipstack::kSuccess);
    ASSERT_TRUE(wait_for(fmt::format("media {} 2", call))) << log_text();
    ASSERT_EQ(stack_->hang_up(call, 0, ""), sipstack::kSuccess);
    ASSERT_TRUE(proxy.wait_for("BYE ", 1));
    std::size_t answered = 0;
    for (const auto& m : proxy.received())
        if (method_of(m) == "INVITE" && has_credentials(m)) ++answered;
    EXPECT_GE(answered, 2u) << "the call's INVITE and the hold";
    EXPECT_EQ(log_lines_with("not answered"), 0u) << log_text();
}

// A removed account's un-REGISTER still goes to its PBX with the digest
// the registrar asked for, over UDP and TCP: without it the registrar
// refuses it and keeps the binding until it expires.
TEST_F(PbxTrustTest, ARemovedAccountsUnregisterCarriesItsCredentials) {
    for (const auto transport : {ScriptPeer::Transport::Udp, ScriptPeer::Transport::Tcp}) {
        SCOPED_TRACE(transport == ScriptPeer::Transport::Tcp ? "TCP" : "UDP");
        start();
        ScriptPeer registrar(Pbx{}, transport);
        const int acc = add_account(fmt::format("sip:{}{}", registrar.address(), registrar.uri_param()), true);
        ASSERT_TRUE(wait_for(fmt::format("registration {} 200", acc))) << log_text();
        ASSERT_EQ(stack_->remove_account(acc), sipstack::kSuccess);
        ASSERT_TRUE(registrar.wait_for("REGISTER ", 3)) << log_text();
        const std::string unregister = last(registrar, "REGISTER ");
        EXPECT_EQ(ScriptPeer::header(unregister, "Expires"), "0");
        EXPECT_TRUE(has_credentials(unregister)) << unregister << "\n" << log_text();
        EXPECT_EQ(log_lines_with("without its credentials"), 0u) << log_text();
        stack_->destroy();
        stack_.reset();
        std::lock_guard lock(mutex_);
        events_.clear();
        log_.clear();
    }
}

// ---- ringing calls cannot hold the phone ------------------------------------


// Eight INVITEs from one socket, never cancelled: a few ring, the rest are
// busy, and the user can still place a call and take the PBX's.
TEST_F(PbxTrustTest, UncancelledInvitesFromOneSourceLeaveRoomForThePbxAndTheUser) {
    start();
    ScriptPeer pbx(Pbx{false, {}});
    ScriptPeer scanner(acks_final_responses);
    const int acc = add_account(fmt::format("sip:{}", pbx.address()), false);
    for (int n = 0; n < 8; ++n) scanner.send(invite_to_us(port_, scanner.port(), std::to_string(100 + n), n), loopback(port_));
    ASSERT_TRUE(scanner.wait_for("SIP/2.0 486", 5)) << log_text();
    ASSERT_TRUE(scanner.wait_for("SIP/2.0 180", 3));
    EXPECT_EQ(count_start(scanner, "SIP/2.0 180"), 3u);
    // Answered, they still count: the next is busy all the same.
    for (int id = 0; id < 3; ++id) ASSERT_EQ(stack_->answer_call(id, 200, ""), sipstack::kSuccess) << id;
    ASSERT_TRUE(scanner.wait_for("SIP/2.0 200", 3)) << log_text();
    scanner.send(invite_to_us(port_, scanner.port(), "alice", 20), loopback(port_));
    ASSERT_TRUE(scanner.wait_for("SIP/2.0 486", 6)) << log_text();

    pbx.send(invite_to_us(port_, pbx.port(), "alice", 9), loopback(port_));
    ASSERT_TRUE(pbx.wait_for("SIP/2.0 180", 1)) << "the PBX's caller rings";
    int placed = -1;
    EXPECT_TRUE(got(stack_->make_call(acc, fmt::format("sip:bob@{}", pbx.address()), {}), &placed));
    ASSERT_TRUE(wait_for(fmt::format("state {} confirmed", placed)));
}

// A call nobody answers is ended with 480 once the no-answer time has passed.
TEST_F(PbxTrustTest, ARingingCallEndsAfterTheNoAnswerTime) {
    start({}, 300ms);
    ScriptPeer caller(acks_final_responses);
    add_account("sip:127.0.0.1:5060", false);
    caller.send(invite_to_us(port_, caller.port(), "alice", 1), loopback(port_));
    ASSERT_TRUE(wait_for("incoming 0"));
    ASSERT_TRUE(caller.wait_for("SIP/2.0 480", 1, 5s)) << log_text();
    EXPECT_TRUE(wait_for("state 0 disconnected 480"));
}

// With the PBX-only setting, a direct call is refused 403 and never
// announced while an account is registered; the PBX's rings, on its account
// even when its Request-URI names a DID. A stranger's call to a number no
// account has rings on none.
TEST_F(PbxTrustTest, ThePbxsCallsBelongToItsAccountAndAloneRingWhenAsked) {
    for (const bool pbx_only : {false, true}) {
        SCOPED_TRACE(pbx_only ? "PBX only" : "anyone");
        start({}, 120s, pbx_only);
        ScriptPeer pbx(Pbx{false, {}});
        ScriptPeer stranger(acks_final_responses);
        const int acc = add_account(fmt::format("sip:{}", pbx.address()), true);
        ASSERT_TRUE(wait_for(fmt::format("registration {} 200", acc))) << log_text();

        pbx.send(invite_to_us(port_, pbx.port(), "551133334444", 1), loopback(port_));
        ASSERT_TRUE(wait_for(fmt::format("incoming 0 acc {}", acc))) << fmt::format("{}", events().size());
        stranger.send(invite_to_us(port_, stranger.port(), "551133334444", 2), loopback(port_));
        if (pbx_only) {
            ASSERT_TRUE(stranger.wait_for("SIP/2.0 403", 1)) << log_text();
            std::this_thread::sleep_for(100ms);
            EXPECT_FALSE(wait_for("incoming 1", 0ms));
            // Over UDP the PBX's address is only claimed: while a call from it
            // is up, another "from" it does not pass.
            pbx.send(invite_to_us(port_, pbx.port(), "alice", 3), loopback(port_));
            ASSERT_TRUE(pbx.wait_for("SIP/2.0 403", 1)) << log_text();
        } else {
            ASSERT_TRUE(wait_for("incoming 1 acc -1"));
        }
        stack_->destroy();
        stack_.reset();
        std::lock_guard lock(mutex_);
        events_.clear();
    }
}

// An INVITE of invite_to_us() as a peer sends it over TCP.
std::string over_tcp(std::string invite) {
    invite.replace(invite.find("SIP/2.0/UDP"), 11, "SIP/2.0/TCP");
    const std::size_t contact = invite.find("Contact: <");
    invite.insert(invite.find('>', contact), ";transport=tcp");
    return invite;
}

// A PBX over TCP that calls us over a connection of its own, from a port
// its system picked (most do, over TCP and TLS): its calls are its own all
// the same. Five ring together, a DID call is its account's, and the
// PBX-only setting lets them through and refuses a direct call.
TEST_F(PbxTrustTest, ThePbxsCallsOverAConnectionItOpensAreItsOwn) {
    for (const bool pbx_only : {false, true}) {
        SCOPED_TRACE(pbx_only ? "PBX only" : "anyone");
        start({}, 120s, pbx_only);
        ScriptPeer pbx(Pbx{false, {}}, ScriptPeer::Transport::Tcp);
        ScriptPeer stranger(acks_final_responses);
        const int acc = add_account(fmt::format("sip:{}{}", pbx.address(), pbx.uri_param()), true);
        ASSERT_TRUE(wait_for(fmt::format("registration {} 200", acc))) << log_text();
        // Our listening port is no connection of the PBX's yet: it opens one.
        for (int n = 0; n < 5; ++n)
            pbx.send(over_tcp(invite_to_us(port_, pbx.port(), n == 0 ? "551133334444" : "alice", n)), loopback(port_));
        ASSERT_TRUE(pbx.wait_for("SIP/2.0 180", 5)) << log_text();
        EXPECT_EQ(count_start(pbx, "SIP/2.0 486"), 0u);
        for (int id = 0; id < 5; ++id) EXPECT_TRUE(wait_for(fmt::format("incoming {} acc {}", id, acc), 1s)) << id;

        stranger.send(invite_to_us(port_, stranger.port(), "alice", 9), loopback(port_));
        ASSERT_TRUE(stranger.wait_for(pbx_only ? "SIP/2.0 403" : "SIP/2.0 180", 1)) << log_text();
        stack_->destroy();
        stack_.reset();
        std::lock_guard lock(mutex_);
        events_.clear();
    }
}

// Over UDP anyone can write the PBX's address as the source. With the PBX
// on TCP, eight INVITEs over UDP "from" its address are a stranger's: a
// few ring, and the user's own call and the PBX's still have their slots.
TEST_F(PbxTrustTest, UdpInvitesSpoofedToThePbxsAddressLeaveRoomForThePbxAndTheUser) {
    start();
    ScriptPeer pbx(Pbx{false, {}}, ScriptPeer::Transport::Tcp);
    const int acc = add_account(fmt::format("sip:{}{}", pbx.address(), pbx.uri_param()), true);
    ASSERT_TRUE(wait_for(fmt::format("registration {} 200", acc))) << log_text();
    testsupport::BoundUdp spoofer("127.0.0.1", pbx.port());
    for (int n = 0; n < 8; ++n) spoofer.send(invite_to_us(port_, pbx.port(), "alice", 100 + n), port_);
    spoofer.drain(1500ms);
    EXPECT_EQ(spoofer.responses("180"), 3) << log_text();
    EXPECT_EQ(spoofer.responses("486"), 5);

    int placed = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, fmt::format("sip:bob@{}{}", pbx.address(), pbx.uri_param()), {}), &placed));
    ASSERT_TRUE(wait_for(fmt::format("state {} confirmed", placed))) << log_text();
    pbx.send(over_tcp(invite_to_us(port_, pbx.port(), "alice", 1)), loopback(port_));
    ASSERT_TRUE(pbx.wait_for("SIP/2.0 180", 1)) << "the PBX's caller rings\n" << log_text();
}

// A UDP PBX's address can be claimed by anyone: eight INVITEs from it all
// count as the PBX's (none is a stranger's), but they cannot take the slot
// kept for a PBX that a connection proves, nor the user's.
TEST_F(PbxTrustTest, InvitesFromAUdpPbxsAddressLeaveTheKeptSlotsFree) {
    start();
    ScriptPeer pbx(Pbx{false, {}});
    const int acc = add_account(fmt::format("sip:{}", pbx.address()), false);
    for (int n = 0; n < 8; ++n) pbx.send(invite_to_us(port_, pbx.port(), "alice", 100 + n), loopback(port_));
    ASSERT_TRUE(pbx.wait_for("SIP/2.0 486", 2)) << log_text();
    ASSERT_TRUE(pbx.wait_for("SIP/2.0 180", 6));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(count_start(pbx, "SIP/2.0 180"), 6u);
    int placed = -1;
    ASSERT_TRUE(got(stack_->make_call(acc, fmt::format("sip:bob@{}", pbx.address()), {}), &placed));
    ASSERT_TRUE(wait_for(fmt::format("state {} confirmed", placed))) << log_text();
}

// Two accounts on two PBXes. a1's PBX answers a challenged INVITE with a
// 302 to a2's PBX, and a busy-lamp subscription's 200 with a Contact
// there: libre follows both with a1's answer in hand, and a2's PBX, which
// asks for a digest of everything, never sees a1's credentials.
TEST_F(PbxTrustTest, OneAccountsCredentialsNeverReachAnotherAccountsPbx) {
    start();
    ScriptPeer pbx2(challenges_everything);
    const std::string moved = fmt::format("Contact: <sip:bob@{}>\r\n", pbx2.address());
    const Pbx redirects{true, [&](ScriptPeer& p, const std::string& m, const sockaddr_in& from) {
                            p.reply(m, "302 Moved Temporarily", from, moved);
                        }};
    ScriptPeer pbx1;
    pbx1.set_handler([&](ScriptPeer& p, const std::string& m, const sockaddr_in& from) {
        if (method_of(m) != "SUBSCRIBE") return redirects(p, m, from);
        if (!has_credentials(m)) {
            p.reply(m, "407 Proxy Authentication Required", from,
                    "Proxy-Authenticate: Digest realm=\"pbx\", nonce=\"s1\", algorithm=MD5\r\n");
            return;
        }
        p.reply(m, "200 OK", from, fmt::format("Contact: <sip:200@{}>\r\nExpires: 2\r\n", pbx2.address()));
    });
    const int a1 = add_account(fmt::format("sip:{}", pbx1.address()), false);
    const int a2 = add_account(fmt::format("sip:{}", pbx2.address()), false, {}, "bob");
    ASSERT_GE(a2, 0);
    int call = -1;
    ASSERT_TRUE(got(stack_->make_call(a1, fmt::format("sip:bob@{}", pbx1.address()), {}), &call));
    ASSERT_TRUE(pbx2.wait_for("INVITE ", 1)) << "the redirect is followed\n" << log_text();
    sipstack::LampConfig lamp;
    lamp.uri = fmt::format("sip:200@{}", pbx1.address());
    lamp.subscribe = true;
    lamp.acc_id = a1;
    int id = -1;
    ASSERT_TRUE(got(stack_->add_lamp(lamp), &id));
    ASSERT_TRUE(pbx2.wait_for("SUBSCRIBE ", 1, 8s)) << "the refresh goes to the moved Contact\n" << log_text();
    std::this_thread::sleep_for(500ms);
    for (const auto& m : pbx2.received())
        EXPECT_EQ(m.find("username=\"alice\""), std::string::npos) << m;
    std::size_t answered_at_pbx1 = 0;
    for (const auto& m : pbx1.received()) answered_at_pbx1 += has_credentials(m);
    EXPECT_GE(answered_at_pbx1, 2u) << "a1's own PBX has its challenges answered";
}

}  // namespace
