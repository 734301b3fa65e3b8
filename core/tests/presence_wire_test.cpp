// Busy lamps and our own presence on the wire: the headless host against sipp
// on 127.0.0.1, as a presence server that answers our SUBSCRIBE and notifies,
// and as a watcher that subscribes to us; plus the refusals of SUBSCRIBEs
// that are not ours to answer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_process.h"
#include "support/sipp.h"
#include "support/stun_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using nlohmann::json;
using testsupport::HeadlessProcess;
using namespace std::chrono_literals;

// A presence server: REGISTER answered 200; each SUBSCRIBE challenged, and
// with alice's digest answered 200 with [expires] (403 without), then NOTIFY open+busy and NOTIFY closed+away; the next SUBSCRIBE
// of the dialog (the un-SUBSCRIBE) answered and the subscription ended.
// The server's NOTIFY with a PIDF body of `basic` status and `activity`.
std::string pidf_notify(int cseq, const char* basic, const char* activity) {
    // The result is scenario XML, not a finished SIP message: one send step and the wait for its
    // 200. fmt fills only the three braces, while the square-bracket fields stay for sipp to
    // resolve at run time. From holds the saved To of the SUBSCRIBE and To its From, because a
    // NOTIFY travels the other way in the dialog, and the tag added to From is built as in the
    // 200's To. Each later NOTIFY in the dialog needs a higher `cseq`.
    return fmt::format(R"XML(  <send>
    <![CDATA[
      NOTIFY [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From:[$presentity];tag=[pid]SIPpTag01[call_number]
      To:[$watcher]
      Call-ID: [call_id]
      CSeq: {} NOTIFY
      Max-Forwards: 70
      Event: presence
      Subscription-State: active;expires=[expires]
      Contact: <sip:presence@[local_ip]:[local_port]>
      Content-Type: application/pidf+xml
      Content-Length: [len]

      <?xml version="1.0" encoding="UTF-8"?>
      <presence xmlns="urn:ietf:params:xml:ns:pidf" xmlns:dm="urn:ietf:params:xml:ns:pidf:data-model" xmlns:rpid="urn:ietf:params:xml:ns:pidf:rpid" entity="sip:x@y">
      <tuple id="t1"><status><basic>{}</basic></status></tuple>
      <dm:person id="p1"><rpid:activities><rpid:{}/></rpid:activities></dm:person>
      </presence>
    ]]>
  </send>
  <recv response="200"/>
)XML",
                       cseq, basic, activity);
}

// A PBX's answer to a SUBSCRIBE for an event package it does not have.
const std::string kBadEvent = R"XML(  <send next="end">
    <![CDATA[
      SIP/2.0 489 Bad Event
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Allow-Events: presence
      Content-Length: 0

    ]]>
  </send>
)XML";

// The server has no dialog events: a lamp's dialog SUBSCRIBE is answered 489.
const std::string kServerScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="presence server">
  <recv request="REGISTER" optional="true" next="register"/>
  <recv request="SUBSCRIBE">
    <action>
      <ereg regexp="dialog" search_in="hdr" header="Event:" assign_to="dialog_event"/>
    </action>
  </recv>
  <nop test="dialog_event" next="bad_event"/>
  <send>
    <![CDATA[
      SIP/2.0 401 Unauthorized
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      WWW-Authenticate: Digest realm="presence.test", nonce="[pid]n[call_number]"
      Content-Length: 0

    ]]>
  </send>
  <recv request="SUBSCRIBE">
    <action>
      <verifyauth assign_to="authorized" username="alice" password="pw"/>
      <ereg regexp=".*" search_in="hdr" header="From:" check_it="true" assign_to="watcher"/>
      <ereg regexp=".*" search_in="hdr" header="To:" check_it="true" assign_to="presentity"/>
      <ereg regexp="&lt;([^&gt;]*)&gt;" search_in="hdr" header="Contact:" check_it="true" assign_to="seen,contact"/>
      <ereg regexp="presence" search_in="hdr" header="Event:" check_it="true" assign_to="seen"/>
    </action>
  </recv>
  <nop test="authorized" next="authorized"/>
  <send next="end">
    <![CDATA[
      SIP/2.0 403 Forbidden
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
  <label id="authorized"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:presence@[local_ip]:[local_port]>
      Expires: [expires]
      Content-Length: 0

    ]]>
  </send>
)XML" + pidf_notify(1, "open", "busy") +
                                    pidf_notify(2, "closed", "away") + R"XML(  <recv request="SUBSCRIBE"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:presence@[local_ip]:[local_port]>
      Expires: 0
      Content-Length: 0

    ]]>
  </send>
  <send>
    <![CDATA[
      NOTIFY [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From:[$presentity];tag=[pid]SIPpTag01[call_number]
      To:[$watcher]
      Call-ID: [call_id]
      CSeq: 3 NOTIFY
      Max-Forwards: 70
      Event: presence
      Subscription-State: terminated;reason=timeout
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" next="end"/>
  <label id="bad_event"/>
)XML" + kBadEvent + R"XML(  <label id="register"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Contact:]
      Expires: 300
      Content-Length: 0

    ]]>
  </send>
  <label id="end"/>
</scenario>
)XML";

// The PBX's NOTIFY of the lamp's dialogs, `dialogs` the dialog-info's content.
std::string dialog_notify(int cseq, const std::string& dialogs) {
    // `cseq` goes in twice, as the CSeq and as the dialog-info version, so both rise together: 2
    // gives "CSeq: 2 NOTIFY" and version="2". The document is marked state="full", so it replaces
    // what was reported before, and an empty `dialogs` therefore means that the extension has no
    // call left. Here the subscription's remaining time is fixed at 600 and does not follow the
    // scenario's expires key.
    return fmt::format(R"XML(  <send>
    <![CDATA[
      NOTIFY [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From:[$presentity];tag=[pid]SIPpTag01[call_number]
      To:[$watcher]
      Call-ID: [call_id]
      CSeq: {} NOTIFY
      Max-Forwards: 70
      Event: dialog
      Subscription-State: active;expires=600
      Contact: <sip:pbx@[local_ip]:[local_port]>
      Content-Type: application/dialog-info+xml
      Content-Length: [len]

      <?xml version="1.0"?>
      <dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" version="{}" state="full" entity="sip:204@pbx">{}</dialog-info>
    ]]>
  </send>
  <recv response="200"/>
)XML",
                       cseq, cseq, dialogs);
}

// A PBX with dialog events, as Kamailio's pua_dialoginfo publishes them: the
// lamp's SUBSCRIBE challenged and accepted, then its party rung by Carol,
// answering, and hanging up; other subscriptions (voicemail) are answered 489.
const std::string kDialogScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="dialog server">
  <recv request="REGISTER" optional="true" next="register"/>
  <recv request="SUBSCRIBE">
    <action>
      <ereg regexp="dialog" search_in="hdr" header="Event:" assign_to="dialog_event"/>
    </action>
  </recv>
  <nop test="dialog_event" next="dialog"/>
)XML" + kBadEvent + R"XML(  <label id="dialog"/>
  <send>
    <![CDATA[
      SIP/2.0 401 Unauthorized
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      WWW-Authenticate: Digest realm="presence.test", nonce="[pid]n[call_number]"
      Content-Length: 0

    ]]>
  </send>
  <recv request="SUBSCRIBE">
    <action>
      <verifyauth assign_to="authorized" username="alice" password="pw"/>
      <ereg regexp=".*" search_in="hdr" header="From:" check_it="true" assign_to="watcher"/>
      <ereg regexp=".*" search_in="hdr" header="To:" check_it="true" assign_to="presentity"/>
      <ereg regexp="&lt;([^&gt;]*)&gt;" search_in="hdr" header="Contact:" check_it="true" assign_to="seen,contact"/>
      <ereg regexp="application/dialog-info\+xml" search_in="hdr" header="Accept:" check_it="true" assign_to="seen"/>
    </action>
  </recv>
  <nop test="authorized" next="authorized"/>
)XML" + kBadEvent + R"XML(  <label id="authorized"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:pbx@[local_ip]:[local_port]>
      Expires: 600
      Content-Length: 0

    ]]>
  </send>
)XML" + dialog_notify(1, R"(<dialog id="c1" direction="recipient"><state>early</state><remote><identity display="Carol">sip:205@pbx</identity></remote></dialog>)") +
                                    dialog_notify(2, R"(<dialog id="c1" direction="recipient"><state>confirmed</state></dialog>)") +
                                    dialog_notify(3, "") + R"XML(  <recv request="SUBSCRIBE"/>
  <send next="end">
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Expires: 0
      Content-Length: 0

    ]]>
  </send>
  <label id="register"/>
  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      [last_Contact:]
      Expires: 300
      Content-Length: 0

    ]]>
  </send>
  <label id="end"/>
</scenario>
)XML";

// A watcher of alice's presence: subscribes, wants our PIDF for "dnd", then
// (after the test changes the status) for "away", then unsubscribes.
// The watcher's 200 to a NOTIFY of ours.
const std::string kWatcherOk = R"XML(  <send>
    <![CDATA[
      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

    ]]>
  </send>
)XML";

// The steps run strictly in order, and a regular expression with check_it="true" that does not
// match fails the call, which the test sees as a non-zero exit code of sipp. Angle brackets in the
// patterns are escaped because the scenario is itself XML. rrs="true" on the first 200 keeps the
// dialog's target for [next_url] in the un-SUBSCRIBE. [regport] is the registrar's port: it
// belongs in alice's address, while the request itself is sent to the host's port.
const std::string kWatcherScenario = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="watcher">
  <send retrans="500">
    <![CDATA[
      SUBSCRIBE sip:alice@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:watcher@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:alice@127.0.0.1:[regport]>
      Call-ID: [call_id]
      CSeq: 1 SUBSCRIBE
      Contact: <sip:watcher@[local_ip]:[local_port]>
      Max-Forwards: 70
      Event: presence
      Accept: application/pidf+xml
      Expires: 600
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" rrs="true"/>
  <recv request="NOTIFY" timeout="10000">
    <action>
      <ereg regexp="Subscription-State: active" search_in="msg" check_it="true" assign_to="seen"/>
      <ereg regexp="entity=.sip:alice@127.0.0.1:[0-9]+." search_in="body" check_it="true" assign_to="seen"/>
      <ereg regexp="&lt;basic&gt;closed&lt;/basic&gt;" search_in="body" check_it="true" assign_to="seen"/>
      <ereg regexp="&lt;rpid:busy/&gt;" search_in="body" check_it="true" assign_to="seen"/>
      <ereg regexp="&lt;dm:note&gt;Do Not Disturb&lt;/dm:note&gt;" search_in="body" check_it="true" assign_to="seen"/>
    </action>
  </recv>
)XML" + kWatcherOk + R"XML(  <recv request="NOTIFY" timeout="10000">
    <action>
      <ereg regexp="&lt;basic&gt;open&lt;/basic&gt;" search_in="body" check_it="true" assign_to="seen"/>
      <ereg regexp="&lt;rpid:away/&gt;" search_in="body" check_it="true" assign_to="seen"/>
      <ereg regexp="&lt;dm:note&gt;Away&lt;/dm:note&gt;" search_in="body" check_it="true" assign_to="seen"/>
    </action>
  </recv>
)XML" + kWatcherOk + R"XML(  <send retrans="500">
    <![CDATA[
      SUBSCRIBE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:watcher@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
      To: <sip:alice@127.0.0.1:[regport]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 2 SUBSCRIBE
      Contact: <sip:watcher@[local_ip]:[local_port]>
      Max-Forwards: 70
      Event: presence
      Expires: 0
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
  <recv request="NOTIFY" timeout="10000">
    <action>
      <ereg regexp="Subscription-State: terminated" search_in="msg" check_it="true" assign_to="seen"/>
    </action>
  </recv>
)XML" + kWatcherOk + R"XML(</scenario>
)XML";

// One sipp run on ports of its own, stopped by its pid.
class Sipp {
public:
    // Returns once sipp is up, is merely slow, or has ended for a reason other than a taken port.
    // It reports no failure itself: the log and the exit code remain for the test to read. `name`
    // makes the scenario and log file names, so two runs in one directory need different names.
    Sipp(const testsupport::TempDir& dir, const std::string& name, const std::string& scenario,
         const std::vector<std::string>& args) {
        const auto file = dir / (name + ".xml");
        // The temporary stream is closed at the end of this statement, so the scenario is complete
        // on disk before sipp is started to read it.
        std::ofstream(file) << scenario;
        log_ = dir / (name + ".log");
        // A port taken between its choice and sipp's bind ends sipp with
        // "in use" before it is ready: it is started again on others.
        for (int attempt = 1; attempt <= 5; ++attempt) {
            // The ports are part of the command line, so the argument list is built anew for each
            // attempt along with them.
            ports_ = testsupport::free_sipp_ports();
            std::vector<std::string> argv{"sipp", "-sf", file.string(), "-i", "127.0.0.1", "-nostdin", "-nd",
                                          "-p", std::to_string(ports_.sip), "-mp", std::to_string(ports_.media),
                                          "-cp", std::to_string(ports_.control)};
            // The caller's arguments come last; for a client scenario they begin with the remote
            // address to call.
            argv.insert(argv.end(), args.begin(), args.end());
            // The log is truncated at each start, so "in use" found here belongs to this attempt
            // and not to an earlier one. After a fifth clash the loop ends with the exit code of
            // that last attempt kept.
            if (spawn(argv) || log().find("in use") == std::string::npos) return;
        }
    }
    ~Sipp() {
        // A set exit code means the child was already reaped and its pid may belong to another
        // process by now, so it is not signalled. The test for a positive pid matters as well:
        // after a failed fork it is -1, and kill with -1 addresses every process the user may
        // signal. The blocking waitpid leaves no zombie behind.
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The exit code once it ends by itself; nullopt on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        (void)testsupport::wait_until("sipp to end", timeout, [&] {
            // WNOHANG makes waitpid return 0 while sipp still runs, so the lambda can be polled.
            // Once the child is reaped the stored code short-circuits the call, because a second
            // waitpid on that pid could not deliver it again. An end by signal has no exit status
            // and is stored as -1.
            int status = 0;
            if (!exit_code_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return exit_code_.has_value();
        }, 20ms);
        // The outcome of the polling is dropped and this value speaks for it: comparing the result
        // with 0 fails both for a bad exit code and for a time-out, which leaves it empty.
        return exit_code_;
    }

    // Reads the file afresh on each call, so output sipp wrote in the meantime is included. A file
    // that cannot be opened gives an empty string.
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Holds the port of the last attempt, so it is to be read after construction, when the retries
    // are over.
    std::uint16_t port() const { return ports_.sip; }

private:
    // Starts sipp; false when it ended before it held its ports.
    bool spawn(std::vector<std::string>& argv) {
        // A code left from a failed attempt would make the destructor spare the new process and
        // wait() report the old end at once.
        exit_code_.reset();
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child opens the log itself, truncating it, and points both standard output and
            // standard error at it, so that a bind error of sipp lands where the constructor
            // searches for it.
            const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            // execvp wants a null-terminated array of writable char pointers. They point into the
            // strings of `argv`, which the forked child has as its own copy. If sipp cannot be
            // executed the child leaves with 127 through _exit, which skips the exit handlers and
            // buffered output inherited from the test process; the parent then sees an early end.
            std::vector<char*> cargs;
            for (auto& a : argv) cargs.push_back(a.data());
            cargs.push_back(nullptr);
            ::execvp("sipp", cargs.data());
            ::_exit(127);
        }
        // A steady clock keeps the 30 s limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // The end of the child is looked for before its readiness. This reaps it and stores
            // its code, which tells wait() and the destructor that there is no process left to
            // deal with.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return false;
            }
            if (testsupport::sipp_ready(pid_, ports_)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return true;  // slow to start: the test's own waits judge it
    }

    testsupport::SippPorts ports_;
    // Stays -1 until the first fork; only a positive value names a child to stop.
    pid_t pid_ = -1;
    std::filesystem::path log_;
    // Empty as long as the child has not been reaped. Both wait() and the destructor depend on it
    // being set at the very moment waitpid has collected the child.
    std::optional<int> exit_code_;
};

// Fixture in which each test has its own directories, SIP server and host. Nothing runs until the
// test calls start(). From then on a test drives the host through requests and judges it in two
// ways: by the events the host emits, read with lamp_update(), and by the messages that went over
// the wire, read with traced().
class PresenceWireTest : public ::testing::Test {
protected:
    // `expires` is handed to the scenario as a key, so it matters only to a scenario that uses
    // [expires]. A failed ASSERT in here merely returns from this method, which is why the tests
    // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    void start(const std::string& expires = "600", const std::string& scenario = kServerScenario) {
        // Without dead calls kept, a request on the Call-ID of a call the
        // scenario has ended (the un-REGISTER at exit) starts it again and is
        // answered; dropped, it would hold the host's shutdown until its guard.
        server_ = std::make_unique<Sipp>(dir_, "server", scenario,
                                         std::vector<std::string>{"-key", "expires", expires, "-deadcall_wait", "0"});
        // The server has to be running first, because its port is chosen in the constructor and is
        // then written into the account.
        registrar_port_ = server_->port();
        // The host gets an empty home directory of its own, so no accounts or lamps carry over
        // from another test. It is given a loopback address to bind but no port, so a test that
        // needs the port asks host_port().
        host_ = std::make_unique<HeadlessProcess>(HeadlessProcess::Options{home_.path(), {"--sip-bind", "127.0.0.1"}, {}});
        const json account = {{"id", "a1"},         {"displayName", "Alice"}, {"sipUser", "alice"},
                              {"sipDomain", "127.0.0.1"}, {"transport", "UDP"},     {"port", registrar_port_},
                              {"registerOnStart", false}};
        // The stored row the lamps' rows refer to, and the live registration.
        ASSERT_EQ(host_->request("save_account", {{"account", account}})["ok"], nullptr);
        // Only this copy carries the password; the stored account was sent without it. "pw" has to
        // agree with the verifyauth step of the scenarios, or their SUBSCRIBE is refused after the
        // challenge.
        json live = account;
        live["sipPassword"] = "pw";
        ASSERT_EQ(host_->request("sip_register", {{"account", live}})["ok"], nullptr);
        // The registrar's answer on the wire; its event may be lost to a race
        // of the registration code when the answer beats the account's entry.
        auto registered = traced([](const json& e) {
            return e["direction"] == "rx" && e["statusCode"] == 200 && e["cseqMethod"] == "REGISTER";
        });
        // Past this point the trace holds a REGISTER and its 200, which host_port() relies on.
        ASSERT_TRUE(registered.has_value()) << server_->log();
    }

    void TearDown() override {
        // The host is ended while server_ is still alive, so that its closing requests can be
        // answered. host_ is null when start() failed before creating it.
        if (host_) EXPECT_EQ(host_->finish(), 0);
    }

    // Gives the payload of the next lamp event, or nullopt on time-out. Successive calls give
    // successive updates, and the tests use this to check the order of states as well as the
    // states themselves.
    std::optional<json> lamp_update(std::chrono::milliseconds timeout = 10s) {
        auto line = host_->wait_event("sip:blf_update", timeout);
        if (!line) return std::nullopt;
        return (*line)["payload"];
    }

    // Fetches the buffer as it stands now, so a test can look for messages that were exchanged
    // well before the call.
    json trace() { return host_->request("sip_get_trace_buffer")["ok"]; }
    int stranger_notify(const std::string& extension, const std::string& event, const std::string& type,
                        const std::string& body);

    // The first traced message that satisfies `match`, polled until it shows.
    template <class Match>
    std::optional<json> traced(Match match, std::chrono::milliseconds timeout = 10s) {
        // Every poll scans a new copy of the trace from its start, so `match` sees the same
        // messages repeatedly and must keep no state between calls. A message already traced is
        // found at once. With a short time-out the same method serves to show that something was
        // not sent.
        std::optional<json> found;
        (void)testsupport::wait_until("a traced message that matches", timeout, [&] {
            for (const auto& e : trace())
                if (match(e)) {
                    // Copied out, because the trace being scanned is a temporary that is gone
                    // after the loop.
                    found = e;
                    return true;
                }
            return false;
        }, 50ms);
        return found;
    }

    // A plain, case-sensitive substring search over the whole message, so the text has to be
    // specific enough: "Expires: 60" would also match "Expires: 600". The pair used in these tests
    // does not overlap, since "Expires: 600" does not contain "Expires: 0".
    static bool raw_has(const json& e, const std::string& text) {
        return e["raw"].get<std::string>().find(text) != std::string::npos;
    }

    // Takes the port from the source of a REGISTER the host has sent. After start() one is already
    // in the trace, so this returns without waiting; 0 means none was found, and callers check for
    // it.
    std::uint16_t host_port() {
        auto reg = traced([](const json& e) { return e["direction"] == "tx" && e["method"] == "REGISTER"; });
        return reg ? (*reg)["srcPort"].get<std::uint16_t>() : 0;
    }

    // Members are destroyed in reverse order: the host goes first, then the server, and the
    // directories with their files last.
    testsupport::TempDir dir_;
    testsupport::TempDir home_;
    std::uint16_t registrar_port_ = 0;
    std::unique_ptr<Sipp> server_;
    std::unique_ptr<HeadlessProcess> host_;
};

// Covers a lamp's whole life with no mode given: dialog events refused, presence challenged and
// accepted, two NOTIFYs shown, then the subscription ended.
TEST_F(PresenceWireTest, LampFollowsTheServersNotifiesAndUnsubscribes) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(host_->request("blf_subscribe", {{"accountId", "a1"}, {"extension", "201"}, {"label", "Bob"}})["ok"],
              nullptr);
    // Both the extension in the request line and the event package are checked, since the lamp
    // also sends a dialog SUBSCRIBE to the same address. The Call-ID of the message found here
    // identifies the presence subscription in the checks further down.
    auto subscribe = traced([](const json& e) {
        return e["direction"] == "tx" && e["method"] == "SUBSCRIBE" &&
               raw_has(e, "SUBSCRIBE sip:201@127.0.0.1:") && raw_has(e, "Event: presence");
    });
    ASSERT_TRUE(subscribe.has_value());
    // Asked for its dialogs first; presence once the server says it has none.
    auto dialog = traced([](const json& e) {
        // This request went out before the presence one that was just found; the order of the
        // lookups does not matter, because the trace keeps both.
        return e["direction"] == "tx" && e["method"] == "SUBSCRIBE" && raw_has(e, "SUBSCRIBE sip:201@127.0.0.1:") &&
               raw_has(e, "Event: dialog") && raw_has(e, "Accept: application/dialog-info+xml");
    });
    ASSERT_TRUE(dialog.has_value());
    // Tied to the dialog SUBSCRIBE by its Call-ID, so a refusal of some other subscription cannot
    // satisfy it.
    EXPECT_TRUE(traced([&](const json& e) {
                    return e["direction"] == "rx" && e["statusCode"] == 489 && e["callId"] == (*dialog)["callId"];
                }).has_value());
    EXPECT_TRUE(raw_has(*subscribe, "Expires: 600"));
    EXPECT_TRUE(raw_has(*subscribe, "From: \"Alice\" <sip:alice@127.0.0.1:"));
    // The server's challenge is answered with the account's digest.
    EXPECT_TRUE(traced([&](const json& e) {
                    // The trace shows credentials redacted, so only the presence of the header can
                    // be checked here. That the digest is right follows from the updates below:
                    // with a wrong one the scenario answers 403 and sends no NOTIFY.
                    return e["direction"] == "tx" && e["method"] == "SUBSCRIBE" &&
                           e["callId"] == (*subscribe)["callId"] && raw_has(e, "Authorization: [REDACTED]");
                }).has_value());

    // The first NOTIFY says open with the activity busy, the second closed with away, and the lamp
    // is expected to show the activity in both cases. Comparing the dumped text also pins the set
    // of keys: nlohmann's json writes them in alphabetical order, and an additional one would
    // break the match.
    auto busy = lamp_update();
    ASSERT_TRUE(busy.has_value()) << server_->log();
    EXPECT_EQ(busy->dump(), R"({"caller":null,"extension":"201","status":"busy"})");
    auto away = lamp_update();
    ASSERT_TRUE(away.has_value()) << server_->log();
    EXPECT_EQ(away->dump(), R"({"caller":null,"extension":"201","status":"away"})");

    // A null account does not restrict the list, so the lamp appears here; after the unsubscribe
    // below the list for its own account has to be empty.
    EXPECT_EQ(host_->request("blf_list", {{"accountId", nullptr}})["ok"].size(), 1u);
    ASSERT_EQ(host_->request("blf_unsubscribe", {{"extension", "201"}})["ok"], nullptr);
    const std::string call_id = (*subscribe)["callId"];
    // The same Call-ID shows that the existing subscription is ended, and not that a new one with
    // no duration is opened.
    auto unsubscribe = traced([&](const json& e) {
        return e["direction"] == "tx" && e["method"] == "SUBSCRIBE" && e["callId"] == call_id &&
               raw_has(e, "Expires: 0");
    });
    EXPECT_TRUE(unsubscribe.has_value());
    EXPECT_TRUE(host_->request("blf_list", {{"accountId", "a1"}})["ok"].empty());
}

// Against a server without dialog events (it answers 489): a lamp held to
// presence asks for nothing else, one held to dialog states never falls back
// and shows nothing, and the mode is stored with the lamp.
TEST_F(PresenceWireTest, ALampsModeChoosesWhatItSubscribesTo) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Counts every matching request in the trace at this moment, without waiting. A SUBSCRIBE sent
    // again after a challenge counts twice, so an exact count of one suits only a request that is
    // never challenged.
    const auto subscribes = [&](const std::string& extension, const std::string& event) {
        std::size_t n = 0;
        for (const auto& e : trace())
            if (e["direction"] == "tx" && e["method"] == "SUBSCRIBE" &&
                raw_has(e, "SUBSCRIBE sip:" + extension + "@") && raw_has(e, "Event: " + event))
                ++n;
        return n;
    };
    ASSERT_TRUE(host_->request("blf_subscribe", {{"accountId", "a1"}, {"extension", "201"}, {"label", nullptr},
                                                 {"mode", "presence"}})
                    .contains("ok"));
    // Waiting for the server's first NOTIFY gives the zero count below its meaning: the
    // subscription is complete by then, and a dialog request would have preceded it.
    auto busy = lamp_update();
    ASSERT_TRUE(busy.has_value()) << server_->log();
    EXPECT_EQ((*busy)["status"], "busy");
    EXPECT_EQ(subscribes("201", "dialog"), 0u);

    ASSERT_TRUE(host_->request("blf_subscribe", {{"accountId", "a1"}, {"extension", "205"}, {"label", nullptr},
                                                 {"mode", "dialog"}})
                    .contains("ok"));
    // The refusal has to arrive before the quiet period starts, otherwise the period could pass
    // before the host had any reason to fall back. Lamp 201 never asked for dialogs, so this 489
    // answers lamp 205.
    ASSERT_TRUE(traced([](const json& e) { return e["direction"] == "rx" && e["statusCode"] == 489; }).has_value());
    // The filter names the extension because the second update of lamp 201 may still arrive during
    // these 1.5 s. An update that says "unknown" is allowed, as it shows no state.
    EXPECT_FALSE(host_->wait_line(
        [](const json& l) {
            return l.value("event", "") == "sip:blf_update" && l["payload"]["extension"] == "205" &&
                   l["payload"]["status"] != "unknown";
        },
        1500ms));
    EXPECT_EQ(subscribes("205", "presence"), 0u);
    // One request is the full exchange here: the scenario looks at the event package before it
    // challenges, so the dialog SUBSCRIBE gets its 489 directly and is not repeated with
    // credentials.
    EXPECT_EQ(subscribes("205", "dialog"), 1u) << "a PBX without dialog events is not asked again";

    const json lamps = host_->request("blf_list", {{"accountId", "a1"}})["ok"];
    ASSERT_EQ(lamps.size(), 2u) << lamps.dump();
    // The stored mode is read back for both lamps, whatever their order in the list.
    for (const auto& lamp : lamps) EXPECT_EQ(lamp["mode"], lamp["extension"] == "201" ? "presence" : "dialog");
    // A mode outside the known ones has to be refused with a message that quotes it. A reply that
    // carries no error gives an empty string here and fails the comparison.
    const json refused = host_->request("blf_subscribe", {{"accountId", "a1"}, {"extension", "206"}, {"label", nullptr},
                                                          {"mode", "sometimes"}});
    EXPECT_EQ(refused.value("err", ""), "lamp mode 'sometimes' is unknown") << refused.dump();
}

TEST_F(PresenceWireTest, ContactLampIsSubscribedOnSaveAndDroppedOnDelete) {
    ASSERT_NO_FATAL_FAILURE(start());
    // No blf_subscribe is sent in this test: the blfEnabled flag of the saved contact alone has to
    // bring up the lamp for its extension.
    const json contact = {{"id", "c1"},          {"name", "Carol"},       {"extension", "202"},
                          {"isProvisioned", false}, {"blfEnabled", true}, {"source", "local"}};
    ASSERT_EQ(host_->request("save_contact", {{"contact", contact}, {"accountId", "a1"}})["ok"], nullptr);
    auto subscribe = traced([](const json& e) {
        return e["direction"] == "tx" && e["method"] == "SUBSCRIBE" && raw_has(e, "SUBSCRIBE sip:202@127.0.0.1:") &&
               raw_has(e, "Event: presence");
    });
    ASSERT_TRUE(subscribe.has_value());
    // The update also shows that the server accepted the subscription and is notifying, so the
    // deletion below meets an established dialog that needs a proper end.
    auto busy = lamp_update();
    ASSERT_TRUE(busy.has_value()) << server_->log();
    EXPECT_EQ((*busy)["extension"], "202");

    ASSERT_EQ(host_->request("delete_contact", {{"id", "c1"}})["ok"], nullptr);
    // Deleting the contact names neither the extension nor the subscription; the shared Call-ID
    // proves that it was this lamp's subscription that was ended.
    const std::string call_id = (*subscribe)["callId"];
    EXPECT_TRUE(traced([&](const json& e) {
                    return e["direction"] == "tx" && e["method"] == "SUBSCRIBE" && e["callId"] == call_id &&
                           raw_has(e, "Expires: 0");
                }).has_value());
}

TEST_F(PresenceWireTest, SubscriptionIsRefreshedBeforeItExpires) {
    // The 1 reaches the scenario as [expires], in the 200 and in the NOTIFYs, so the renewal falls
    // due within the test's time.
    ASSERT_NO_FATAL_FAILURE(start("1"));
    ASSERT_EQ(host_->request("blf_subscribe", {{"accountId", "a1"}, {"extension", "203"}, {"label", nullptr}})["ok"],
              nullptr);
    // The lamp's, not the account's message-summary subscription.
    auto sent = traced([](const json& e) {
        return e["direction"] == "tx" && e["method"] == "SUBSCRIBE" && raw_has(e, "SUBSCRIBE sip:203@") &&
               raw_has(e, "Event: presence");
    });
    ASSERT_TRUE(sent.has_value()) << server_->log();
    const std::string call_id = (*sent)["callId"];
    // The first SUBSCRIBE was answered 401, so a 200 on this Call-ID belongs to the one with
    // credentials. Its CSeq, echoed in the answer, is the mark that a later request in the dialog
    // has to exceed.
    auto accepted = traced([&](const json& e) {
        return e["direction"] == "rx" && e["statusCode"] == 200 && e["cseqMethod"] == "SUBSCRIBE" && e["callId"] == call_id;
    });
    ASSERT_TRUE(accepted.has_value()) << server_->log();
    const auto cseq = (*accepted)["cseqNumber"].get<std::uint32_t>();
    // Granted 1 s, renewed before it runs out, with the credentials kept.
    auto refresh = traced(
        [&](const json& e) {
            return e["direction"] == "tx" && e["method"] == "SUBSCRIBE" && e["callId"] == call_id &&
                   e["cseqNumber"].get<std::uint32_t>() > cseq && raw_has(e, "Expires: 600") &&
                   raw_has(e, "Authorization: [REDACTED]");
        },
        5s);
    EXPECT_TRUE(refresh.has_value()) << server_->log();
}

TEST_F(PresenceWireTest, WatcherGetsOurStatusAndEachChange) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Set before the watcher subscribes, so that the first NOTIFY already carries it. The scenario
    // expects "dnd" as basic status closed, the activity busy and the note "Do Not Disturb".
    ASSERT_EQ(host_->request("set_presence_status", {{"accountId", "a1"}, {"status", "dnd"}})["ok"], nullptr);
    const std::uint16_t port = host_port();
    ASSERT_NE(port, 0);
    // sipp places a single call and then ends, so its exit code is the verdict on the whole
    // exchange. Its own limit of 30 s counts as an error, but the test's wait below gives up
    // earlier, after 20 s.
    Sipp watcher(dir_, "watcher", kWatcherScenario,
                 {"127.0.0.1:" + std::to_string(port), "-m", "1",
                  "-key", "regport", std::to_string(registrar_port_), "-timeout", "30", "-timeout_error"});
    // Our first NOTIFY answered, the status changes.
    ASSERT_TRUE(traced([](const json& e) {
                    return e["direction"] == "rx" && e["statusCode"] == 200 && e["cseqMethod"] == "NOTIFY";
                }).has_value())
        << watcher.log();
    ASSERT_EQ(host_->request("set_presence_status", {{"accountId", "a1"}, {"status", "away"}})["ok"], nullptr);
    // Zero means that every pattern matched in its place, including the terminated NOTIFY after
    // the un-SUBSCRIBE.
    EXPECT_EQ(watcher.wait(20s), 0) << watcher.log();
    EXPECT_EQ(host_->request("set_presence_status", {{"accountId", "nobody"}, {"status", "away"}})["err"],
              "account nobody not found");
}

// A watcher's UDP socket on 127.0.0.1. It answers every NOTIFY the host
// sends it, as a real watcher would: one left unanswered is retransmitted
// until the host's shutdown gives up on it.
class Watcher {
public:
    Watcher() : fd_(testsupport::bound_udp_socket(&port_)) {}
    ~Watcher() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns its descriptor, and a copy would close it a second time.
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Sends one SIP request to the host at `host_port`, "{port}" in it made
    // our port, and answers the status code of its first final response, 0
    // when none comes.
    int ask(std::uint16_t host_port, const std::string& request_of_port) {
        std::string request = request_of_port;
        const std::string mark = "{port}";
        for (auto at = request.find(mark); at != std::string::npos; at = request.find(mark))
            request.replace(at, mark.size(), std::to_string(port_));
        // Kept in a member and not in a local variable, because next() sends its answers to
        // NOTIFYs to this address, also after ask() has returned.
        host_ = sockaddr_in{};
        host_.sin_family = AF_INET;
        host_.sin_port = htons(host_port);
        host_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&host_), sizeof host_);
        // One deadline covers the whole wait, so NOTIFYs arriving in between cannot extend it.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (auto message = next(left_until(deadline))) {
            // rfind with position 0 is a test for a prefix. Requests are passed over here; a
            // NOTIFY among them has already been answered by next().
            if (message->rfind("SIP/2.0 ", 0) != 0) continue;
            // "SIP/2.0 " is eight characters long, so the code starts at index 8: "SIP/2.0 403
            // Forbidden" gives 403. Codes below 200 are provisional and the loop reads on.
            const int status = std::atoi(message->substr(8, 3).c_str());
            if (status >= 200) return status;
        }
        return 0;
    }

    // Until a NOTIFY has ended a subscription of ours, or `timeout` passed.
    void wait_terminated(std::chrono::milliseconds timeout) {
        // The flag may already be set by a NOTIFY that came in during ask(), in which case this
        // returns at once. The loop body is empty because next() does the work, answering each
        // NOTIFY and updating the flag; when it has no message to give, the wait ends.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!terminated_ && next(left_until(deadline))) {
        }
    }

private:
    // Turns negative once the deadline has passed, and less than a millisecond left counts as 0;
    // next() takes both as time being up.
    static std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    }

    // The next message within `timeout`; a NOTIFY is answered 200 on the way.
    std::optional<std::string> next(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        // The check for zero or less comes before poll, since a negative time-out would make poll
        // block indefinitely.
        if (timeout.count() <= 0 || ::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        // One datagram holds one SIP message; whatever exceeds this size would be cut off by recv.
        char buf[4096];
        const auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        std::string message(buf, static_cast<std::size_t>(n));
        if (message.rfind("NOTIFY ", 0) != 0) return message;
        // The flag is only ever raised, so a later NOTIFY of another subscription cannot clear it.
        terminated_ |= message.find("Subscription-State: terminated") != std::string::npos;
        std::string reply = "SIP/2.0 200 OK\r\n";
        // The answer repeats the headers by which the host matches it to its NOTIFY. Searching
        // with the line break in front finds a name only at the start of a line. The length takes
        // in the closing line break: with `at` 100 and the next break at 130, the copy starts at
        // 102 and is 30 characters long, through 131. A header that is absent is left out.
        for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
            const auto at = message.find(std::string("\r\n") + name);
            if (at != std::string::npos) reply += message.substr(at + 2, message.find("\r\n", at + 2) - at);
        }
        reply += "Content-Length: 0\r\n\r\n";
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&host_), sizeof host_);
        // A NOTIFY is handed back too, so that the loops in ask() and wait_terminated() get to
        // look at their own conditions again.
        return message;
    }

    std::uint16_t port_ = 0;  // before fd_, whose binding sets it
    int fd_;
    // Filled in by ask(); before the first request there is no address to answer to.
    sockaddr_in host_{};
    bool terminated_ = false;
};

TEST_F(PresenceWireTest, SubscribesThatAreNotOursToAnswerAreRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::uint16_t port = host_port();
    ASSERT_NE(port, 0);
    // `n` goes into the branch, the From tag and the Call-ID, so each request is a new transaction
    // and a new dialog to the host. Repeated values could pass for a retransmission of the request
    // before. "{port}" is left in the text for Watcher::ask() to fill.
    const auto subscribe = [&](const std::string& to, const std::string& event, int n) {
        return "SUBSCRIBE sip:" + to + " SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bK-refuse-" + std::to_string(n) + "\r\n"
               "From: <sip:probe@127.0.0.1:{port}>;tag=probe" + std::to_string(n) + "\r\n"
               "To: <sip:" + to + ">\r\n"
               "Call-ID: refuse-" + std::to_string(n) + "@127.0.0.1\r\n"
               "CSeq: 1 SUBSCRIBE\r\n"
               "Contact: <sip:probe@127.0.0.1:{port}>\r\n"
               "Max-Forwards: 70\r\n"
               "Event: " + event + "\r\n"
               "Expires: 600\r\n"
               "Content-Length: 0\r\n\r\n";
    };
    const std::string ours = "alice@127.0.0.1:" + std::to_string(registrar_port_);
    // The cases differ from the accepted one in the user, the domain or the event package, and
    // each has its own code. The accepted one stands last, so no subscription is live during the
    // refusals and the one it creates remains for the rest of the test.
    const struct {
        const char* name;
        std::string to;
        std::string event;
        int code;
    } cases[] = {
        {"a user we do not have", "bob@127.0.0.1:" + std::to_string(registrar_port_), "presence", 404},
        {"our user at another domain", "alice@pbx.example.org", "presence", 403},
        {"another event package", ours, "dialog", 489},
        {"our own account", ours, "presence", 200},
    };
    // One socket serves all requests, because the NOTIFYs of the accepted subscription go to its
    // port and have to be answered until the end.
    Watcher watcher;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(watcher.ask(port, subscribe(c.to, c.event, ++n)), c.code);
    }
    // An account removed is no longer ours to answer for.
    ASSERT_EQ(host_->request("sip_unregister", {{"accountId", "a1"}})["ok"], nullptr);
    // The very address that was granted 200 in the last case, asked again as request 5, must now
    // be unknown.
    EXPECT_EQ(watcher.ask(port, subscribe(ours, "presence", ++n)), 404);
    // The subscription granted above ends with the account: the host shuts
    // down once its last NOTIFY is answered, while the watcher still listens.
    watcher.wait_terminated(3s);
    // Called here and not left to TearDown, as `watcher` is destroyed on leaving the test body and
    // could then answer nothing more.
    EXPECT_EQ(host_->finish(), 0);
}

// Sends, from a stranger's address, a NOTIFY inside the lamp's accepted
// subscription to `extension`, with the PBX's From and the host's To as the
// PBX's own NOTIFYs carry them and a Contact naming the stranger; the status
// the host answers.
int PresenceWireTest::stranger_notify(const std::string& extension, const std::string& event,
                                      const std::string& type, const std::string& body) {
    // Needs a lamp whose subscription the server has accepted. The parts of the dialog are taken
    // from the trace, and -1 is returned when any is missing, a value that cannot be mistaken for
    // a status of the host; ask() adds 0 for no answer at all.
    auto sent = traced([&](const json& e) {
        return e["direction"] == "tx" && e["method"] == "SUBSCRIBE" && raw_has(e, "Event: " + event) &&
               raw_has(e, "SUBSCRIBE sip:" + extension + "@");
    });
    if (!sent) return -1;
    auto accepted = traced([&](const json& e) {
        return e["direction"] == "rx" && e["statusCode"] == 200 && e["cseqMethod"] == "SUBSCRIBE" &&
               e["callId"] == (*sent)["callId"];
    });
    if (!accepted) return -1;
    // The 200 is used and not the request, because only the answer carries the server's tag in To,
    // and without that tag the NOTIFY would not fall into the lamp's dialog.
    const std::string raw = (*accepted)["raw"];
    const auto header = [&](const std::string& name) {
        // Gives the whole line with its name but without the line break, or an empty string when
        // the header is absent.
        const auto at = raw.find("\r\n" + name + ":");
        return at == std::string::npos ? std::string() : raw.substr(at + 2, raw.find("\r\n", at + 2) - at - 2);
    };
    const std::string from = header("From"), to = header("To");
    const std::uint16_t port = host_port();
    if (from.empty() || to.empty() || port == 0) return -1;
    // A new socket on the same loopback address, so the port is all that tells this sender from
    // the server.
    Watcher stranger;
    // From and To change places, since the server's side is now the sender: substr(3) drops "To:"
    // and substr(5) drops "From:", and the rest, tags included, is used as it stands. CSeq 10 lies
    // above the 1 to 3 used by the scenarios, so the request is not refused merely for being out
    // of order.
    const std::string notify = "NOTIFY sip:alice@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bK-stranger\r\n"
                               "From:" + to.substr(3) + "\r\nTo:" + from.substr(5) + "\r\n"
                               "Call-ID: " + (*accepted)["callId"].get<std::string>() + "\r\n"
                               "CSeq: 10 NOTIFY\r\n"
                               "Max-Forwards: 70\r\n"
                               "Event: " + event + "\r\n"
                               "Subscription-State: active;expires=600\r\n"
                               "Contact: <sip:pbx@127.0.0.1:{port}>\r\n"
                               "Content-Type: " + type + "\r\n"
                               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return stranger.ask(port, notify);
}

// As a dialog lamp's: a presence lamp's NOTIFY counts only from the PBX, and
// a stranger's cannot move the subscription, whose end still reaches the PBX.
TEST_F(PresenceWireTest, AStrangersPresenceNotifyIsRefusedAndMovesNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(host_->request("blf_subscribe", {{"accountId", "a1"}, {"extension", "201"}, {"label", nullptr}})
                    .contains("ok"));
    // The first update shows that the subscription is accepted and in use before the stranger
    // writes into it.
    ASSERT_TRUE(lamp_update().has_value()) << server_->log();
    // Says closed and names no activity, so it differs from both NOTIFYs of the server.
    const std::string open = R"(<?xml version="1.0"?><presence xmlns="urn:ietf:params:xml:ns:pidf" entity="sip:201@h">)"
                             R"(<tuple id="t"><status><basic>closed</basic></status></tuple></presence>)";
    EXPECT_EQ(stranger_notify("201", "presence", "application/pidf+xml", open), 403);
    // What the server sends next is all the lamp shows.
    auto next = lamp_update();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->dump(), R"({"caller":null,"extension":"201","status":"away"})");
    ASSERT_TRUE(host_->request("blf_unsubscribe", {{"extension", "201"}}).contains("ok"));
    // The answer is looked for and not just the request: a 200 with "Expires: 0" comes from the
    // server's last step, so the un-SUBSCRIBE did reach it and was not sent to the Contact the
    // stranger gave. The earlier 200 said 600 and does not match.
    EXPECT_TRUE(traced([](const json& e) {
                    return e["direction"] == "rx" && e["statusCode"] == 200 && e["cseqMethod"] == "SUBSCRIBE" &&
                           raw_has(e, "Expires: 0");
                }).has_value())
        << server_->log();
}

TEST_F(PresenceWireTest, LampFollowsThePbxsDialogsRingingBusyAndIdle) {
    // This scenario refuses every package but dialog, so the updates below can only come from
    // dialog-info documents.
    ASSERT_NO_FATAL_FAILURE(start("600", kDialogScenario));
    ASSERT_EQ(host_->request("blf_subscribe", {{"accountId", "a1"}, {"extension", "204"}, {"label", nullptr}})["ok"],
              nullptr);
    // The three NOTIFYs map one to one: an early dialog with Carol as the remote party rings and
    // names her, a confirmed one without a remote party is busy with no caller, and an empty
    // full-state document means online.
    auto ringing = lamp_update();
    ASSERT_TRUE(ringing.has_value()) << server_->log();
    EXPECT_EQ(ringing->dump(), R"({"caller":"Carol","extension":"204","status":"ringing"})");
    auto busy = lamp_update();
    ASSERT_TRUE(busy.has_value()) << server_->log();
    EXPECT_EQ(busy->dump(), R"({"caller":null,"extension":"204","status":"busy"})");
    auto idle = lamp_update();
    ASSERT_TRUE(idle.has_value()) << server_->log();
    EXPECT_EQ(idle->dump(), R"({"caller":null,"extension":"204","status":"online"})");
    // No presence subscription beside the dialog one.
    EXPECT_FALSE(traced([](const json& e) {
                     return e["direction"] == "tx" && e["method"] == "SUBSCRIBE" && raw_has(e, "Event: presence");
                 }, 200ms).has_value());

    // A NOTIFY in the lamp's very dialog from an address that is not the
    // PBX's is refused and changes nothing.
    const std::string body = R"(<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" version="9" state="full">)"
                             R"(<dialog id="m" direction="recipient"><state>early</state></dialog></dialog-info>)";
    EXPECT_EQ(stranger_notify("204", "dialog", "application/dialog-info+xml", body), 403);
    // The lamp has to stay silent altogether; even a repeated "online" would fail this.
    EXPECT_FALSE(lamp_update(500ms).has_value());
    ASSERT_EQ(host_->request("blf_unsubscribe", {{"extension", "204"}})["ok"], nullptr);
    // As the lamp's 200 granted 600 s, one with "Expires: 0" is the server's answer to the
    // un-SUBSCRIBE, which shows that the stranger's Contact did not divert it.
    EXPECT_TRUE(traced([](const json& e) {
                    return e["direction"] == "rx" && e["statusCode"] == 200 && e["cseqMethod"] == "SUBSCRIBE" &&
                           raw_has(e, "Expires: 0");
                }).has_value())
        << server_->log();
}

}  // namespace
