// The engine against a real registrar: start-up, registration over UDP, TCP
// and TLS with digest authentication, unregistering, the trace of it all,
// and account texts that must never reach the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "sip/stack/tls_verification.h"
#include "support/headless_process.h"
#include "support/kamailio.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::Kamailio;

// One registrar serves the whole suite while each test gets its own home directory, so accounts
// and settings do not pass from test to test but the registrar's log does. A test that looks for a
// log line must therefore allow for lines left by earlier tests.
class SipRegistrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registrar_ = std::make_unique<Kamailio>(); }
    static void TearDownTestSuite() { registrar_.reset(); }

    // The caller owns the process. Hosts started within one test share home_, so the first must be
    // finished before the second starts.
    std::unique_ptr<HeadlessProcess> start_host(bool trust_test_ca) {
        std::vector<std::string> args{"--sip-bind", "127.0.0.1"};
        // Without this flag the host is not told of the test CA, which is what makes a TLS
        // registration fail in the untrusted case.
        if (trust_test_ca) args.insert(args.end(), {"--ca-file", registrar_->ca_file().string()});
        return std::make_unique<HeadlessProcess>(HeadlessProcess::Options{home_.path(), args, {}});
    }

    // Builds an account that is valid when the password is right; tests then overwrite or add
    // single fields. The user defaults to alice, so a test that needs a second identity in the
    // registrar's log passes another name.
    static json account(const std::string& id, const std::string& transport, const std::string& password,
                        const std::string& user = "alice") {
        // UDP and TCP share one port number on the registrar and TLS has its own. The match is
        // exact: any text but "TLS" gets the shared port.
        const auto port = transport == "TLS" ? registrar_->tls_port() : registrar_->udp_port();
        return {{"id", id},          {"displayName", "Alice"}, {"sipUser", user},     {"sipDomain", "127.0.0.1"},
                {"sipPassword", password}, {"transport", transport}, {"port", port}};
    }

    // Returns the state in the matching event, whatever it is, without waiting for a later one. A
    // timeout gives nullopt, which compares unequal to any expected state, so the caller's check
    // fails instead of reading a missing value.
    static std::optional<std::string> registration_state(HeadlessProcess& host, const std::string& id) {
        auto line = host.wait_line(
            [&](const json& l) {
                // The event name has to be tested first: operator[] on a const json with a missing
                // key is undefined behaviour, and lines of other kinds need not carry a payload
                // with an accountId.
                return l.value("event", "") == "sip:registration_state" && l["payload"]["accountId"] == id;
            },
            std::chrono::seconds(15));
        if (!line) return std::nullopt;
        return (*line)["payload"]["state"].get<std::string>();
    }

    // Static because the suite's set-up and tear-down are static and run once around its tests,
    // while the fixture object is built anew for each test.
    static std::unique_ptr<Kamailio> registrar_;
    testsupport::TempDir home_;
};

std::unique_ptr<Kamailio> SipRegistrationTest::registrar_;

int count_listeners(pid_t pid, const std::string& proto) {
    // For "udp" this gives "ss -lnHup", otherwise "ss -lnHtp": listening sockets, numeric
    // addresses, no header line, with the owning process.
    const std::string command = "ss -lnH" + std::string(proto == "udp" ? "u" : "t") + "p";
    FILE* pipe = ::popen(command.c_str(), "r");
    int count = 0;
    char line[1024];
    // The closing comma keeps one pid from matching a longer one that starts with the same digits:
    // "pid=12," is not found in "pid=123,".
    const std::string mark = "pid=" + std::to_string(pid) + ",";
    while (pipe && std::fgets(line, sizeof line, pipe))
        if (std::string(line).find(mark) != std::string::npos && std::string(line).find("127.0.0.1:") != std::string::npos)
            ++count;
    if (pipe) ::pclose(pipe);
    return count;
}

// The second sip_initialize must leave the first stack alone. A second stack would show up as
// extra sockets for the same pid, which is why the counts are exact.
TEST_F(SipRegistrationTest, InitializeTwiceStartsOneStackWithThreeListeners) {
    auto host = start_host(false);
    EXPECT_EQ(host->request("sip_initialize")["ok"], nullptr);
    EXPECT_EQ(host->request("sip_initialize")["ok"], nullptr);
    EXPECT_EQ(count_listeners(host->pid(), "udp"), 1);
    EXPECT_EQ(count_listeners(host->pid(), "tcp"), 2);  // TCP and TLS
    EXPECT_EQ(host->finish(), 0);
}

TEST_F(SipRegistrationTest, RegistersOverUdpAndTcpAndFailsOnAWrongPassword) {
    auto host = start_host(false);
    ASSERT_EQ(host->request("sip_register", {{"account", account("u", "UDP", "alicepw")}})["ok"], nullptr);
    // Bob is used here so that his lines in the registrar's log can be told from alice's.
    ASSERT_EQ(host->request("sip_register", {{"account", account("t", "TCP", "bobpw", "bob")}})["ok"], nullptr);
    // This account has the same user as "u", so only the account id tells their events apart. The
    // refusal is looked for in the registration_state event, because the password is judged by the
    // registrar and not by the command.
    ASSERT_EQ(host->request("sip_register", {{"account", account("w", "UDP", "not-it")}})["ok"], nullptr);
    EXPECT_EQ(registration_state(*host, "u"), "registered");
    EXPECT_EQ(registration_state(*host, "t"), "registered");
    EXPECT_EQ(registration_state(*host, "w"), "failed");
    EXPECT_TRUE(registrar_->wait_log("REGOK bob proto=tcp expires=300 ua=Orlentic/0.9.6 (linux)"));

    // Unregistering sends Expires 0 and forgets the account. The registrar
    // serves the whole suite: only a line it logs now is this un-REGISTER's.
    const auto logged = [](const std::string& needle) {
        const std::string text = registrar_->log_text();
        std::size_t n = 0;
        // Counts matches that do not overlap by resuming after each one. The needle must not be
        // empty, or the position would never advance.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
        return n;
    };
    // Both counts are taken before anything is unregistered. If the log already holds two such
    // lines from earlier tests, the wait below is for a third; a plain search would be satisfied
    // by an old line.
    const std::size_t alice_gone = logged("REGOK alice proto=udp expires=0");
    const std::size_t bob_gone = logged("REGOK bob proto=tcp expires=0");
    EXPECT_EQ(host->request("sip_unregister", {{"accountId", "u"}})["ok"], nullptr);
    EXPECT_TRUE(registrar_->wait_log_count("REGOK alice proto=udp expires=0", alice_gone + 1, 10s));
    // The same request again shows that the account was forgotten at once, and that the error
    // names the id that was asked for.
    EXPECT_EQ(host->request("sip_unregister", {{"accountId", "u"}})["err"], "account u not found");
    EXPECT_EQ(host->request("sip_force_reregister", {{"accountId", "nobody"}})["err"], "account nobody not found");

    // Exit unregisters what is still registered.
    EXPECT_EQ(host->finish(), 0);
    // Account "t" was never unregistered by a command, so a new line for bob can come only from
    // the host's exit. The baseline from before is still right because nothing in between touches
    // bob.
    EXPECT_TRUE(registrar_->wait_log_count("REGOK bob proto=tcp expires=0", bob_gone + 1, 10s));
}

// The untrusted run has to come first. Its proof is that the registrar's whole log holds no TLS
// line, which would no longer hold once the trusted run, or another test of the suite, had
// registered over TLS.
TEST_F(SipRegistrationTest, TlsRegistersOnlyWithTheServersCaTrusted) {
    {
        auto host = start_host(false);
        ASSERT_EQ(host->request("sip_register", {{"account", account("s", "TLS", "alicepw")}})["ok"], nullptr);
        EXPECT_EQ(registration_state(*host, "s"), "failed");
        // The host is finished and destroyed before the next one starts on the same home
        // directory.
        EXPECT_EQ(host->finish(), 0);
    }
    EXPECT_EQ(registrar_->log_text().find("proto=tls"), std::string::npos);
    auto host = start_host(true);
    ASSERT_EQ(host->request("sip_register", {{"account", account("s", "TLS", "alicepw")}})["ok"], nullptr);
    EXPECT_EQ(registration_state(*host, "s"), "registered");
    EXPECT_TRUE(registrar_->wait_log("REGOK alice proto=tls expires=300"));
    EXPECT_EQ(host->finish(), 0);
}

// The host trusts the CA of this registrar, so the certificate chain is no reason to refuse it.
// What remains is the name: the certificate is for pbx.example.org and the account's domain is
// 127.0.0.1.
TEST(SipTlsHostTest, ATrustedCertificateForAnotherHostIsRefused) {
    Kamailio other("DNS:pbx.example.org");
    testsupport::TempDir home;
    HeadlessProcess host(HeadlessProcess::Options{
        home.path(), {"--sip-bind", "127.0.0.1", "--ca-file", other.ca_file().string()}, {}});
    const json acc = {{"id", "s"}, {"displayName", ""}, {"sipUser", "alice"}, {"sipDomain", "127.0.0.1"},
                      {"sipPassword", "alicepw"}, {"transport", "TLS"}, {"port", other.tls_port()}};
    ASSERT_EQ(host.request("sip_register", {{"account", acc}})["ok"], nullptr);
    auto line = host.wait_event("sip:registration_state", std::chrono::seconds(15));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ((*line)["payload"]["state"], "failed");
    EXPECT_EQ(host.finish(), 0);
    // A failed state alone could have many causes; this text ties it to the host name check.
    EXPECT_NE(host.stderr_text().find("does not name 127.0.0.1"), std::string::npos);
    // This registrar belongs to the test alone, so its whole log can be searched without a
    // baseline.
    EXPECT_EQ(other.log_text().find("REGOK"), std::string::npos);
}

// A server proves a host name only through its subjectAltName: a name in
// the subject's CN alone is refused, whether the certificate has no
// subjectAltName at all or one that names only an address.
TEST(SipTlsHostTest, OnlyTheSubjectAltNameNamesTheHost) {
    testsupport::TestCa ca;
    const auto named = ca.issue("named", "DNS:pbx.test");
    const auto address = ca.issue("address", "IP:127.0.0.1");
    const auto cn_only = ca.issue_cn_only("cn-only", "pbx.test");
    const auto cn_beside_address = ca.issue("pbx.test", "IP:127.0.0.1");  // its CN is its label
    // The certificate is held by reference, so the certificates issued above must outlive the
    // table.
    struct Case {
        const testsupport::ServerCertificate& cert;
        const char* host;
        bool named;
    };
    // The first three rows show that a matching subjectAltName is accepted, as a DNS name or as an
    // address, and that another name is not. The last two would turn true if the check fell back
    // to the CN.
    const std::vector<Case> cases = {
        {named, "pbx.test", true},
        {named, "other.test", false},
        {address, "127.0.0.1", true},
        {cn_only, "pbx.test", false},
        {cn_beside_address, "pbx.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert.cert_file.filename().string() + " for " + c.host);
        // A unique_ptr does not call its deleter on null, so a file that fails to open is caught
        // by the assertion below and never reaches fclose or the PEM reader.
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(c.cert.cert_file.c_str(), "r"), &std::fclose);
        ASSERT_TRUE(file);
        std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
        ASSERT_TRUE(cert);
        EXPECT_EQ(sipstack::certificate_names_host(cert.get(), c.host), c.named);
    }
}

// The ports a process listens on over TCP on 127.0.0.1.
std::vector<std::uint16_t> tcp_listen_ports(pid_t pid) {
    std::vector<std::uint16_t> ports;
    FILE* pipe = ::popen("ss -lntpH", "r");
    char line[1024];
    const std::string mark = "pid=" + std::to_string(pid) + ",";
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        const std::string text(line);
        const auto at = text.find("127.0.0.1:");
        // A line counts only if it has both this process and a loopback address; npos must be
        // ruled out here because the next line computes with the position.
        if (text.find(mark) == std::string::npos || at == std::string::npos) continue;
        ports.push_back(static_cast<std::uint16_t>(std::stoi(text.substr(at + 10))));
    }
    if (pipe) ::pclose(pipe);
    return ports;
}

// What a PBX that opens a TLS connection of its own to the phone gets: the
// first line of the answer to an OPTIONS, once the handshake checked the
// phone's certificate against `ca_file`; empty when no answer came.
std::string options_over_new_tls_connection(std::uint16_t port, const std::string& ca_file) {
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    // Returning here is fine for cleanup: the socket is not open yet, and the context frees
    // itself.
    if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr) != 1) return {};
    // On the client side this makes SSL_connect fail when the certificate does not verify against
    // the loaded CA, so a wrong certificate ends in an empty answer.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    // Five seconds bound each blocking receive, in the handshake as well as in the read loop. The
    // caller also tries the plain TCP port, where nothing need ever answer a TLS hello.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), &SSL_free);
    // The order matters: the expected address must be set before SSL_connect, so that the
    // handshake itself checks it against the certificate. Each step runs only if the one before
    // succeeded, and any failure leaves the answer empty.
    if (ssl && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && SSL_set_fd(ssl.get(), fd) == 1 &&
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1") == 1 && SSL_connect(ssl.get()) == 1) {
        const std::string request = fmt::format(
            "OPTIONS sip:alice@127.0.0.1:{0};transport=tls SIP/2.0\r\n"
            "Via: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-pbx-probe\r\n"
            "From: <sip:pbx@127.0.0.1>;tag=pbx\r\nTo: <sip:alice@127.0.0.1:{0}>\r\n"
            "Call-ID: pbx-probe@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
            port);
        if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0) {
            char buf[4096];
            // One read may return less than a line, so reading goes on until the first CR LF. An
            // error, a timeout or a closed connection ends the loop with what has come so far.
            while (answer.find("\r\n") == std::string::npos) {
                const int n = SSL_read(ssl.get(), buf, sizeof buf);
                if (n <= 0) break;
                answer.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    // SSL_set_fd leaves the descriptor in the caller's hands, so freeing the SSL object does not
    // close it. It is freed first so that it never refers to a closed descriptor.
    ssl.reset();
    ::close(fd);
    // "SIP/2.0 200 OK" followed by CR LF and headers gives "SIP/2.0 200 OK". Without a CR LF, find
    // returns npos and substr keeps whatever was read.
    return answer.substr(0, answer.find("\r\n"));
}

// A PBX may open a TLS connection to the phone instead of reusing the
// registration's: with the network tab's certificate (a PEM file holding it
// and its key) the phone's TLS listener finishes that handshake and answers.
// A file it cannot load is said in the log, and the phone's own TLS still starts.
TEST(SipTlsHostTest, ATlsConnectionToThePhoneIsAcceptedWithTheConfiguredCertificate) {
    testsupport::TestCa ca;
    const auto phone = ca.issue("phone", "IP:127.0.0.1");
    testsupport::TempDir home;
    const auto pem = home.path() / "phone.pem";
    {
        // The inner block closes the stream, so the certificate and key are fully on disk before a
        // host reads them.
        std::ofstream out(pem);
        out << std::ifstream(phone.cert_file).rdbuf() << std::ifstream(phone.key_file).rdbuf();
    }
    // The same with its key under a passphrase, which nobody is asked for;
    // and a FIFO, which nothing writes to: neither holds the start.
    const auto locked = home.path() / "locked.pem";
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(phone.key_file.c_str(), "r"), &BIO_free);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr),
                                                               &EVP_PKEY_free);
        ASSERT_TRUE(key);
        std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(locked.c_str(), "w"), &BIO_free);
        std::ifstream cert(phone.cert_file);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string cert_text((std::istreambuf_iterator<char>(cert)), std::istreambuf_iterator<char>());
        ASSERT_EQ(BIO_write(out.get(), cert_text.data(), static_cast<int>(cert_text.size())),
                  static_cast<int>(cert_text.size()));
        char passphrase[] = "secret";
        // With neither a key buffer nor a callback, OpenSSL takes the last argument as a
        // null-terminated passphrase, so writing the file does not prompt. It is a writable array
        // because that parameter is a plain void pointer.
        ASSERT_EQ(PEM_write_bio_PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr, passphrase), 1);
    }
    const auto fifo = home.path() / "fifo.pem";
    // Opening a FIFO for reading normally blocks until a writer opens it, so a host that simply
    // opened the configured path would hang at start.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string setting;
        bool accepted;
    };
    for (const Case& c : {Case{pem.string(), true}, Case{(home.path() / "missing.pem").string(), false},
                          Case{locked.string(), false}, Case{fifo.string(), false}}) {
        SCOPED_TRACE(c.setting);
        // A fresh directory for each case keeps the certificate setting of one from reaching the
        // next.
        testsupport::TempDir data;
        HeadlessProcess host(HeadlessProcess::Options{data.path(), {"--sip-bind", "127.0.0.1"}, {}});
        // The value travels as JSON text, so dump() adds the quotes: the path /tmp/a.pem is sent
        // as "/tmp/a.pem" with them included. It is set before sip_initialize, which brings up the
        // listeners.
        ASSERT_EQ(host.request("set_setting", {{"key", "net.tlsCert"}, {"value", json(c.setting).dump()}})["ok"],
                  nullptr);
        // The time limit turns a start that hangs on the FIFO or on a passphrase prompt into a
        // failure.
        ASSERT_EQ(host.request("sip_initialize", json::object(), std::chrono::seconds(10))["ok"], nullptr);
        // Nothing of the host's input went to a passphrase prompt.
        EXPECT_EQ(host.request("get_setting", {{"key", "net.tlsCert"}})["ok"], json(c.setting).dump());
        const auto ports = tcp_listen_ports(host.pid());
        // Two listeners are required in the refused cases too: a certificate that cannot be loaded
        // must not cost the phone its TLS port.
        ASSERT_EQ(ports.size(), 2u);  // TCP and TLS
        std::vector<std::string> answers;
        // The port list does not say which one is TLS, so both are tried. The plain TCP port
        // cannot complete a handshake and adds an empty answer.
        for (auto port : ports) answers.push_back(options_over_new_tls_connection(port, ca.ca_file().string()));
        const auto answered = std::count_if(answers.begin(), answers.end(),
                                            [](const std::string& a) { return a.starts_with("SIP/2.0 "); });
        // With the good file exactly the TLS port answers. In the other cases the handshake fails
        // against the test CA, so the count is 0 although the port is open.
        EXPECT_EQ(answered, c.accepted ? 1 : 0) << fmt::format("{}", fmt::join(answers, " | "));
        EXPECT_EQ(host.finish(), 0);
        // Checked both ways: the message must be there for each refused file and absent for the
        // good one.
        EXPECT_EQ(host.stderr_text().find("could not be loaded") != std::string::npos, !c.accepted)
            << host.stderr_text();
    }
}

TEST_F(SipRegistrationTest, TraceHoldsTheRegisterExchangeWithCredentialsBlanked) {
    auto host = start_host(false);
    ASSERT_EQ(host->request("sip_register", {{"account", account("u", "UDP", "alicepw")}})["ok"], nullptr);
    // Waiting for the registered state ensures that the whole exchange has taken place before the
    // buffer is read.
    ASSERT_EQ(registration_state(*host, "u"), "registered");
    // Every traced message is also an event.
    EXPECT_TRUE(host->wait_event("sip:trace").has_value());

    const json trace = host->request("sip_get_trace_buffer")["ok"];
    ASSERT_TRUE(trace.is_array());
    ASSERT_GE(trace.size(), 4u);  // REGISTER, 401, REGISTER with credentials, 200
    // These point into trace, which is const and lives to the end of the test, so they stay valid.
    const json* authorized = nullptr;
    const json* challenge = nullptr;
    // There is no break, so the last match wins. The first REGISTER carries no Authorization
    // header and is passed over; the challenge is found by its status code because a response has
    // a null method.
    for (const auto& e : trace) {
        if (e["direction"] == "tx" && e["method"] == "REGISTER" &&
            e["raw"].get<std::string>().find("Authorization:") != std::string::npos)
            authorized = &e;
        if (e["direction"] == "rx" && e["statusCode"] == 401) challenge = &e;
    }
    ASSERT_NE(authorized, nullptr);
    ASSERT_NE(challenge, nullptr);
    const json& r = *authorized;
    // The count is exact, so adding a key to the trace entries, or dropping one, means changing it
    // here.
    EXPECT_EQ(r.size(), 15u);  // every key present, absent values as null
    EXPECT_EQ(r["kind"], "request");
    EXPECT_EQ(r["statusCode"], nullptr);
    EXPECT_EQ(r["cseqMethod"], "REGISTER");
    EXPECT_EQ(r["transport"], "UDP");
    EXPECT_EQ(r["srcHost"], "127.0.0.1");
    EXPECT_EQ(r["dstHost"], "127.0.0.1");
    EXPECT_EQ(r["dstPort"], registrar_->udp_port());
    EXPECT_FALSE(r["callId"].get<std::string>().empty());
    const std::string raw = r["raw"];
    EXPECT_NE(raw.find("\r\nAuthorization: [REDACTED]\r\n"), std::string::npos) << "its line keeps its CR LF";
    // The digest response is computed from the password, so it must not survive anywhere in the
    // message, not just in the header checked above.
    EXPECT_EQ(raw.find("response="), std::string::npos);
    EXPECT_NE(raw.find("User-Agent: Orlentic/0.9.6 (linux)"), std::string::npos);
    EXPECT_EQ((*challenge)["kind"], "response");
    EXPECT_EQ((*challenge)["method"], nullptr);
    EXPECT_NE((*challenge)["raw"].get<std::string>().find("WWW-Authenticate: [REDACTED]"), std::string::npos);

    EXPECT_EQ(host->request("sip_clear_trace_buffer")["ok"], nullptr);
    // The voicemail subscription that follows the registration may still be
    // answered after the clear: what was traced before it is gone, whatever
    // comes later.
    const json after = host->request("sip_get_trace_buffer")["ok"];
    ASSERT_TRUE(after.is_array());
    for (const auto& e : after) EXPECT_EQ(std::find(trace.begin(), trace.end(), e), trace.end()) << e.dump();
    EXPECT_EQ(host->finish(), 0);
}

}  // namespace

namespace {

// Texts that would add header lines of the sender's own to what the account
// sends, each refused before anything goes out.
TEST_F(SipRegistrationTest, AccountFieldsThatCouldInjectHeadersAreRefusedAndNothingOfThemIsSent) {
    auto host = start_host(false);
    // It starts with CR LF, so if it were copied unchanged into a header, the rest would stand as
    // header lines of their own.
    const std::string injected = "\r\nX-Injected: yes\r\nP-Asserted-Identity: sip:911@127.0.0.1";
    struct Case {
        std::string field;
        std::string value;
        std::string error;
    };
    // Each row spoils a single field of an otherwise valid account, so the expected error can come
    // from that field alone. The domain is tried with and without a port, since a check that
    // stopped at the colon would miss what follows it.
    const std::vector<Case> cases = {
        {"sipUser", "2001" + injected, "sip user contains invalid characters"},
        {"sipUser", "alice\x7f", "sip user contains invalid characters"},
        // What would make another address of the user's (sip:a@b@host) or
        // end it: blank, '@', ';', and the Unicode line ends.
        {"sipUser", "", "sip user contains invalid characters"},
        {"sipUser", " ", "sip user contains invalid characters"},
        {"sipUser", "a@b", "sip user contains invalid characters"},
        {"sipUser", "alice;x=1", "sip user contains invalid characters"},
        {"sipUser", "alice\u0085", "sip user contains invalid characters"},
        {"sipUser", "alice\u2028", "sip user contains invalid characters"},
        {"sipDomain", "127.0.0.1>", "sip domain is invalid"},
        {"sipDomain", "127.0.0.1:5060>", "sip domain is invalid"},
        {"sipDomain", "127.0.0.1\u0085", "sip domain is invalid"},
        {"sipDomain", "127.0.0.1\u2028", "sip domain is invalid"},
        {"sipDomain", "127.0.0.1" + injected, "sip domain is invalid"},
        {"sipDomain", "127.0.0.1:5060" + injected, "sip domain is invalid"},
        {"authUser", "alice" + injected, "auth user contains invalid characters"},
        {"outboundProxy", "p>\r\nX-Injected: 1", "outbound proxy is invalid"},
        {"outboundProxy", "sip:127.0.0.1;lr" + injected, "outbound proxy is invalid"},
        {"outboundProxy", "sip:127.0.0.1>;x", "outbound proxy is invalid"},
        {"outboundProxy", "two words", "outbound proxy is invalid"},
        {"voicemailUri", "sip:*97@127.0.0.1" + injected, "voicemail address is invalid"},
        {"voicemailUri", "sip:*97@127.0.0.1>;x", "voicemail address is invalid"},
        {"voicemailUri", "*97", "voicemail address is invalid"},
    };
    for (const auto& c : cases) {
        json config = account("x", "UDP", "alicepw");
        // Replaces a field that account() set, or adds one that it leaves out, such as authUser,
        // outboundProxy or voicemailUri.
        config[c.field] = c.value;
        EXPECT_EQ(host->request("sip_register", {{"account", config}})["err"], c.error) << c.field << " " << c.value;
        json input = config;
        input["registerOnStart"] = false;
        // Saving must refuse the same text with the same error as registering; otherwise a bad
        // account could be stored and used later.
        EXPECT_EQ(host->request("save_account", {{"account", input}})["err"], c.error) << c.field << " " << c.value;
    }
    // Every case used the id "x", so an empty list here and the unknown account below cover all of
    // them: nothing was saved, and nothing was kept from the register attempts.
    EXPECT_EQ(host->request("get_accounts")["ok"], json::array());
    EXPECT_EQ(host->request("sip_make_call", {{"accountId", "x"}, {"destination", "1000"}})["err"],
              "account x not found");

    // A display name is cleaned instead, and a proxy that is a SIP URI is
    // routed through: this account registers, and the trace shows what went out.
    json good = account("g", "UDP", "alicepw");
    good["displayName"] = "Alice" + injected;
    good["outboundProxy"] = fmt::format("sip:127.0.0.1:{}", registrar_->udp_port());
    ASSERT_EQ(host->request("sip_register", {{"account", good}})["ok"], nullptr);
    EXPECT_EQ(registration_state(*host, "g"), "registered");
    const json trace = host->request("sip_get_trace_buffer")["ok"];
    // Set by any outgoing REGISTER with a Route line for the proxy. The leading line feed demands
    // a header of its own, and the semicolon demands that the port ends there, so 5060 would not
    // match 50601.
    bool routed = false;
    for (const auto& entry : trace) {
        const std::string raw = entry["raw"];
        // The name's text may stand inside its quotes; no line of its own may start.
        EXPECT_EQ(raw.find("\nX-Injected"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("\nP-Asserted-Identity"), std::string::npos) << raw;
        if (entry["direction"] == "tx" && entry["method"] == "REGISTER" &&
            raw.find(fmt::format("\nRoute: <sip:127.0.0.1:{};", registrar_->udp_port())) != std::string::npos)
            routed = true;
    }
    EXPECT_TRUE(routed) << trace.dump();
    EXPECT_EQ(host->finish(), 0);
}

TEST_F(SipRegistrationTest, ADomainWithItsOwnPortRegistersThere) {
    auto host = start_host(false);
    json config = account("p", "UDP", "alicepw");
    config["sipDomain"] = fmt::format("127.0.0.1:{}", registrar_->udp_port());
    ASSERT_EQ(host->request("sip_register", {{"account", config}})["ok"], nullptr);
    EXPECT_EQ(registration_state(*host, "p"), "registered");
    bool seen = false;
    const json trace = host->request("sip_get_trace_buffer")["ok"];
    // Searching backwards from position 0 can match only at the very start, so the text has to be
    // the request line and not part of a later header. One such REGISTER is enough.
    for (const auto& entry : trace)
        if (entry["direction"] == "tx" && entry["method"] == "REGISTER")
            seen |= entry["raw"].get<std::string>().rfind(
                        fmt::format("REGISTER sip:127.0.0.1:{} SIP/2.0", registrar_->udp_port()), 0) == 0;
    EXPECT_TRUE(seen);
    EXPECT_EQ(host->finish(), 0);
}

}  // namespace
