// Two calls of the headless host joined in a conference, with baresip on
// both ends: each end hears the other's tone and ours through the bridge.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/baresip.h"
#include "support/headless_process.h"
#include "support/silent_registrar.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Baresip;
using testsupport::HeadlessProcess;

constexpr unsigned kOurTone = 440;  // the host's --audio null:tone=440

// stress-ng keeping `workers` processors busy beside the test, ended by pid.
class BusyMachine {
public:
    explicit BusyMachine(unsigned workers) {
        const std::string count = std::to_string(workers);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("stress-ng", "stress-ng", "--cpu", count.c_str(), "--timeout", "60", "--quiet",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~BusyMachine() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

class ConferenceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Everything the test starts lives in the private network, so the
        // host, the registrar and both baresips come after it.
        network_ = std::make_unique<testsupport::PrivateNetwork>();
        if (!network_->ok()) GTEST_SKIP() << "needs root for a network namespace";
        registrar_ = std::make_unique<testsupport::SilentRegistrar>();
        host_ = std::make_unique<HeadlessProcess>(HeadlessProcess::Options{
            tmp_.path(), {"--sip-bind", "127.0.0.1", "--audio", fmt::format("null:tone={}", kOurTone)}, {}});
        ASSERT_EQ(host_->request("sip_initialize")["ok"], nullptr);
        json account = {{"id", "a1"},          {"displayName", "Alice"}, {"sipUser", "alice"},
                        {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"},  {"port", registrar_->port()}};
        ASSERT_EQ(host_->request("sip_register", {{"account", account}})["ok"], nullptr);
        ASSERT_NE(registrar_->sender_port(), 0);
    }
    void TearDown() override {
        if (host_) EXPECT_EQ(host_->finish(), 0) << host_->stderr_text();
        host_.reset();
        registrar_.reset();
        network_.reset();
    }

    static auto state_is(const std::string& state, const std::string& call_id) {
        return [state, call_id](const json& l) {
            return l.contains("event") && l["event"] == "sip:call_state_changed" && l["payload"]["state"] == state &&
                   l["payload"]["callId"] == call_id;
        };
    }

    // A call to `peer` that is up with its media, or "" on failure.
    std::string call(const Baresip& peer) {
        const auto made = host_->request("sip_make_call", {{"accountId", "a1"}, {"destination", peer.uri()}});
        if (!made.contains("ok")) {
            ADD_FAILURE() << made.dump();
            return "";
        }
        const std::string call_id = made["ok"];
        // One "active" for the answer, one for its media.
        for (int i = 0; i < 2; ++i)
            if (!host_->wait_line(state_is("active", call_id), 10s)) {
                ADD_FAILURE() << "call to " << peer.uri() << " not up\n" << peer.log_text();
                return "";
            }
        return call_id;
    }

    // The next call that comes in, answered and up with its media, or "".
    // The user answers: a direct call is never auto-answered.
    std::string incoming_call(const Baresip& peer) {
        const auto incoming = host_->wait_event("sip:incoming_call", 15s);
        if (!incoming) {
            ADD_FAILURE() << "no call from " << peer.uri() << "\n" << peer.log_text();
            return "";
        }
        const std::string call_id = (*incoming)["payload"]["callId"];
        if (!host_->request("sip_answer_call", {{"callId", call_id}}).contains("ok")) {
            ADD_FAILURE() << "call from " << peer.uri() << " not answered";
            return "";
        }
        if (!host_->wait_line(state_is("active", call_id), 15s)) {
            ADD_FAILURE() << "call from " << peer.uri() << " not up\n" << peer.log_text();
            return "";
        }
        return call_id;
    }

    // What each end heard: the other's tone and ours, and none of its own.
    void judge(const Baresip& first, const Baresip& second, double least_share) {
        struct Ear {
            const Baresip& who;
            unsigned own_tone;
            unsigned other_tone;
        };
        for (const Ear& ear : {Ear{first, 700, 1300}, Ear{second, 1300, 700}}) {
            const auto heard = testsupport::read_wav(ear.who.heard_file());
            const auto [other_share, rms] = testsupport::tone_share(heard, ear.other_tone);
            const double our_share = testsupport::tone_share(heard, kOurTone).first;
            const double own_share = testsupport::tone_share(heard, ear.own_tone).first;
            RecordProperty(fmt::format("heard_by_the_{}_hz_end", ear.own_tone),
                           fmt::format("rms {:.0f}, other's tone {:.2f}, ours {:.2f}, its own {:.2f}", rms, other_share,
                                       our_share, own_share));
            EXPECT_GT(rms, 300) << ear.who.log_text();
            EXPECT_GT(other_share, least_share) << "the other call's tone is missing";
            EXPECT_GT(our_share, least_share) << "our tone is missing";
            // The bridge leaves a call's own audio out of what it is sent.
            EXPECT_LT(own_share, 0.05);
        }
    }

    std::unique_ptr<testsupport::PrivateNetwork> network_;
    testsupport::TempDir tmp_;
    std::unique_ptr<testsupport::SilentRegistrar> registrar_;
    std::unique_ptr<HeadlessProcess> host_;
};

TEST_F(ConferenceHostTest, JoinedCallsHearEachOtherAndUs) {
    Baresip first({.tcp = false, .tone_hz = 700});
    Baresip second({.tcp = false, .tone_hz = 1300});
    const std::string a = call(first);
    ASSERT_FALSE(a.empty());
    const std::string b = call(second);
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(host_->request("sip_conference_connect", {{"callIdA", a}, {"callIdB", b}})["ok"], nullptr);
    // Long enough that the middle of each recording, which is what gets
    // measured, lies wholly in the conference.
    std::this_thread::sleep_for(4s);
    for (const auto& id : {a, b}) {
        EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", id}})["ok"], nullptr);
        EXPECT_TRUE(host_->wait_line(state_is("ended", id), 10s));
    }
    first.stop();
    second.stop();
    judge(first, second, 0.1);
}

// Two calls that came in, joined while stress-ng keeps the machine busy: a
// late clock may cost either end some audio, but neither ever hears itself.
TEST_F(ConferenceHostTest, IncomingCallsJoinedOnABusyMachineNeverHearThemselves) {
    const std::string us = fmt::format("sip:alice@127.0.0.1:{}", registrar_->sender_port());
    BusyMachine busy(3);
    ASSERT_TRUE(busy.running()) << "stress-ng did not start";
    Baresip first({.tcp = false, .tone_hz = 700, .dial = us});
    const std::string a = incoming_call(first);
    ASSERT_FALSE(a.empty());
    Baresip second({.tcp = false, .tone_hz = 1300, .dial = us});
    const std::string b = incoming_call(second);
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(host_->request("sip_conference_connect", {{"callIdA", a}, {"callIdB", b}})["ok"], nullptr);
    std::this_thread::sleep_for(4s);
    for (const auto& id : {a, b}) {
        EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", id}})["ok"], nullptr);
        EXPECT_TRUE(host_->wait_line(state_is("ended", id), 10s));
    }
    first.stop();
    second.stop();
    judge(first, second, 0.05);
}

// A recording is what the user hears: with its call in a conference, that
// is every other member too, whether the recording began before the join or after.
TEST_F(ConferenceHostTest, RecordingAConferencedCallHoldsEveryOtherMember) {
    Baresip first({.tcp = false, .tone_hz = 700});
    Baresip second({.tcp = false, .tone_hz = 1300});
    const std::string a = call(first);
    ASSERT_FALSE(a.empty());
    const std::string b = call(second);
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(host_->request("sip_start_recording", {{"callId", a}, {"path", "a.wav"}})["ok"], nullptr);
    ASSERT_EQ(host_->request("sip_conference_connect", {{"callIdA", a}, {"callIdB", b}})["ok"], nullptr);
    ASSERT_EQ(host_->request("sip_start_recording", {{"callId", b}, {"path", "b.wav"}})["ok"], nullptr);
    std::this_thread::sleep_for(3s);
    const json path_a = host_->request("sip_stop_recording", {{"callId", a}})["ok"];
    const json path_b = host_->request("sip_stop_recording", {{"callId", b}})["ok"];
    for (const auto& id : {a, b}) EXPECT_EQ(host_->request("sip_hangup_call", {{"callId", id}})["ok"], nullptr);
    ASSERT_TRUE(path_a.is_string());
    ASSERT_TRUE(path_b.is_string());

    struct Heard {
        std::string path;
        unsigned own_party;
        unsigned other_member;
    };
    for (const Heard& h : {Heard{path_a.get<std::string>(), 700, 1300}, Heard{path_b.get<std::string>(), 1300, 700}}) {
        const auto pcm = testsupport::read_wav(h.path);
        const double party = testsupport::tone_share(pcm, h.own_party).first;
        const double other = testsupport::tone_share(pcm, h.other_member).first;
        const double ours = testsupport::tone_share(pcm, kOurTone).first;
        RecordProperty(fmt::format("recording_{}", h.own_party),
                       fmt::format("its party {:.2f}, the other member {:.2f}, ours {:.2f}", party, other, ours));
        EXPECT_GT(party, 0.05) << h.path;
        EXPECT_GT(other, 0.05) << h.path << ": the other member is missing";
        EXPECT_GT(ours, 0.05) << h.path;
    }
}

}  // namespace
