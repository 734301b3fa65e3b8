// Torture messages in the manner of RFC 4475 and RFC 5118, written for this
// suite, sent byte for byte to a running host over UDP and over TCP: each
// gets the answer those RFCs give a user agent. Requests the parser cannot
// read, or reads as good ones, are answered 400 naming the header at fault
// (or 505, 416, 415), valid RFC 2543 requests are processed, and what peers
// rely on (the 200 to OPTIONS, the 481 to a request for no dialog) stays.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include "support/headless_process.h"
#include "support/silent_registrar.h"
#include "support/socket_table.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include <fstream>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::SilentRegistrar;

// What the host takes to answer a qualify check, with room for a loaded
// two-core machine: a stall on a hostile message lasts seconds.
constexpr auto kLiveness = 250ms;

enum class Transport { Udp, Tcp, Tls };

const char* name_of(Transport t) { return t == Transport::Udp ? "UDP" : t == Transport::Tcp ? "TCP" : "TLS"; }

// A SIP peer on 127.0.0.1 speaking one transport, with a port of its own
// for each message (retransmitted answers to an earlier one never mix in).
// Over TLS it checks nothing of the host's certificate: the screen, not the
// handshake, is under test.
class Peer {
public:
    Peer(Transport transport, std::uint16_t host_port) : transport_(transport), tcp_(transport != Transport::Udp) {
        fd_ = ::socket(AF_INET, (tcp_ ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(host_port);
        if (tcp_) connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to_), sizeof to_) == 0;
        if (connected_ && transport == Transport::Tls) {
            ctx_.reset(SSL_CTX_new(TLS_client_method()));
            ssl_.reset(SSL_new(ctx_.get()));
            timeval tv{3, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            connected_ = ssl_ && SSL_set_fd(ssl_.get(), fd_) == 1 && SSL_connect(ssl_.get()) == 1;
        }
    }
    ~Peer() {
        ssl_.reset();
        ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::uint16_t port() const { return port_; }
    bool connected() const { return !tcp_ || connected_; }

    void send(const std::string& bytes) {
        const ssize_t n =
            ssl_ ? SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()))
            : tcp_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                   : ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
        ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
    }

    // The header section of the next response; nothing in `timeout`.
    std::optional<std::string> response(std::chrono::milliseconds timeout = 3s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (tcp_) {
                const auto end = stream_.find("\r\n\r\n");
                if (end != std::string::npos) {
                    std::string head = stream_.substr(0, end + 4);
                    stream_.erase(0, end + 4);
                    return head;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || closed_) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (!(ssl_ && SSL_pending(ssl_.get()) > 0) && ::poll(&p, 1, static_cast<int>(left.count())) != 1)
                return std::nullopt;
            if (ssl_) {
                // A record that holds no data (a session ticket) must not
                // keep the read waiting past the deadline.
                timeval tv{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
                ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            }
            std::string buf(65536, '\0');
            const ssize_t n = ssl_ ? SSL_read(ssl_.get(), buf.data(), static_cast<int>(buf.size()))
                                   : ::recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) {
                if (ssl_ && SSL_get_error(ssl_.get(), static_cast<int>(n)) == SSL_ERROR_WANT_READ) continue;
                closed_ = true;
                return std::nullopt;
            }
            buf.resize(static_cast<std::size_t>(n));
            if (!tcp_) return buf.substr(0, buf.find("\r\n\r\n") + 4);
            stream_ += buf;
        }
    }

    // Whether the host ends the connection within `timeout`.
    bool closed_by_host(std::chrono::milliseconds timeout = 3s) {
        while (!closed_ && response(timeout)) {
        }
        return closed_;
    }

private:
    Transport transport_;
    bool tcp_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in to_{};
    bool connected_ = false;
    bool closed_ = false;
    std::string stream_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, &SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, &SSL_free};
};

std::string status_line(const std::string& head) { return head.substr(0, head.find("\r\n")); }

int status_code(const std::string& head) { return std::stoi(head.substr(8, 3)); }

// What RFC 4475 / RFC 5118 have a user agent do with the message.
struct Verdict {
    std::set<int> codes;         // empty: processed (the call is taken: it rings)
    std::string reason_part;     // the reason phrase names this
    std::string header_part;     // the answer carries this header line
    bool stream_ends = false;    // over TCP the connection then ends
};

const Verdict kProcessed{};

Verdict answered(std::set<int> codes, std::string reason_part = {}, std::string header_part = {}, bool stream_ends = false) {
    Verdict v;
    v.codes = std::move(codes);
    v.reason_part = std::move(reason_part);
    v.header_part = std::move(header_part);
    v.stream_ends = stream_ends;
    return v;
}

struct Case {
    const char* name;
    const char* text;  // LF line ends, made CRLF; {tp} {peer} {host} filled in, @LEN@ the body's length
    Verdict verdict;
};

// SDP bodies of the INVITEs.
#define SDP_BODY                      \
    "v=0\n"                           \
    "o=tortoise 2890844526 2890844526 IN IP4 127.0.0.1\n" \
    "s=-\n"                           \
    "c=IN IP4 127.0.0.1\n"            \
    "t=0 0\n"                         \
    "m=audio 49170 RTP/AVP 0\n"       \
    "a=rtpmap:0 PCMU/8000\n"

const std::vector<Case> kCases = {
    // RFC 4475 3.1.1.7: long values, and a stack of Vias of the RFC 2543
    // kind (no branch) on top.
    {"longreq",
     "INVITE sip:carol@{host} SIP/2.0\n"
     "To: \"The longest name on the street, a name of quite outrageous and outrageously long length, truly\" "
     "<sip:carol@{host};oddparamone=exceptionallyexceptionallyexceptionallyexceptionallyexceptionallylongvalue;"
     "paramnamethatgoesonandonandonandonandonandonandonandonandonandon=short;"
     "flagflagflagflagflagflagflagflagflagflagflagflagflagflagflagflagWithoutValue>\n"
     "f: sip:someonewithaverylongnamesomeonewithaverylongnamesomeonewithaverylongname@example.org;"
     "tag=7771777177717771777177717771777177717771777177717771777177717771777177717771;"
     "strangeheaderparamstrangeheaderparamstrangeheaderparam=strangevaluestrangevaluestrangevalue;"
     "justaflagjustaflagjustaflagjustaflagjustaflag\n"
     "Call-ID: longreq.averyveryveryveryveryveryveryveryveryveryveryveryveryveryveryverylongcallid\n"
     "CSeq: 4711 INVITE\n"
     "X-Stretch-Stretch-Stretch-Stretch-Stretch-Stretch-Stretch-Stretch-Stretch: "
     "stretchy-stretchy-stretchy-stretchy-stretchy-stretchy-value;stretchy-stretchy-stretchy-param = "
     "stretchy-stretchy-stretchy-stretchy-param-value\n"
     "Via: SIP/2.0/{tp} {peer}\n"
     "v: SIP/2.0/TCP relay9.example.org\n"
     "V: SIP/2.0/TCP relay8.example.org\n"
     "via: SIP/2.0/TCP relay7.example.org\n"
     "VIA: SIP/2.0/TCP relay6.example.org\n"
     "vIa: SIP/2.0/TCP relay5.example.org\n"
     "v :  SIP/2.0/TCP relay4.example.org\n"
     "V  : SIP/2.0/TCP relay3.example.org\n"
     "Via : SIP/2.0/TCP relay2.example.org\n"
     "Via: SIP/2.0/TCP relay1.example.org;received=192.0.2.44;"
     "branch=z9hG4bKbranchbranchbranchbranchbranchbranchbranchbranchbranchbranchbranchbranch\n"
     "Max-Forwards: 70\n"
     "Contact: <sip:someonewithaverylongnamesomeonewithaverylongname@{peer}>\n"
     "Content-Type: application/sdp\n"
     "l: @LEN@\n"
     "\n" SDP_BODY,
     kProcessed},
    // RFC 4475 3.4.1: RFC 2543 syntax, no tags, no branch, no Max-Forwards.
    {"inv2543",
     "INVITE sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer}\n"
     "From: <sip:dave@example.org>\n"
     "To: <sip:carol@example.org>\n"
     "Call-ID: inv2543.7f3a9c21@example.org\n"
     "CSeq: 1 INVITE\n"
     "Contact: <sip:dave@{peer}>\n"
     "Content-Type: application/sdp\n"
     "Content-Length: @LEN@\n"
     "\n" SDP_BODY,
     kProcessed},
    // RFC 4475 3.4.1 as written there: no Contact either, so no dialog
    // can answer it; refused before it could ring.
    {"inv2543-no-contact",
     "INVITE sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer}\n"
     "From: <sip:dave@example.org>\n"
     "To: <sip:carol@example.org>\n"
     "Call-ID: inv2543.nocontact@example.org\n"
     "CSeq: 1 INVITE\n"
     "Content-Type: application/sdp\n"
     "Content-Length: @LEN@\n"
     "\n" SDP_BODY,
     answered({400}, "Contact")},
    // RFC 3261 7.1: the version is case-insensitive.
    {"lower-case-version",
     "OPTIONS sip:carol@{host} sip/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKlowver\n"
     "From: <sip:dave@example.org>;tag=lv1\n"
     "To: <sip:carol@example.org>\n"
     "Call-ID: lowver.1\n"
     "CSeq: 1 OPTIONS\n"
     "Content-Length: 0\n"
     "\n",
     answered({200})},
    // RFC 3261 25.1: a Via parameter's quoted value may hold a semicolon.
    {"via-quoted-semicolon",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};x-note=\"a;b\";branch=z9hG4bKquoted\n"
     "From: <sip:dave@example.org>;tag=vq1\n"
     "To: <sip:carol@example.org>\n"
     "Call-ID: viaquoted.1\n"
     "CSeq: 1 OPTIONS\n"
     "Content-Length: 0\n"
     "\n",
     answered({200})},
    // RFC 4475 3.3.4: a From of a scheme that is no SIP's, on a request
    // a user agent serves.
    {"http-from",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "To: isbn:9780131103627\n"
     "From: <http://www.example.org>;tag=58123\n"
     "Call-ID: httpfrom.mq81b@hyphen-ated.example.org\n"
     "CSeq: 17 OPTIONS\n"
     "Max-Forwards: 70\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKhttpfrom\n"
     "l: 0\n"
     "\n",
     answered({200}, "", "From: <http://www.example.org>;tag=58123")},
    // Empty tags, each a tag to replace: processed once, like no tag.
    {"empty-tag",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKempty1\n"
     "From: <sip:a@127.0.0.1>;tag=\n"
     "To: <sip:carol@example.org>\n"
     "Call-ID: emptytag.1\n"
     "CSeq: 1 OPTIONS\n"
     "Content-Length: 0\n"
     "\n",
     answered({200})},
    {"empty-tag-space",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKempty2\n"
     "From: <sip:a@127.0.0.1>;tag= \n"
     "To: <sip:carol@example.org>\n"
     "Call-ID: emptytag.2\n"
     "CSeq: 1 OPTIONS\n"
     "Content-Length: 0\n"
     "\n",
     answered({200})},
    {"empty-tag-capitals",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKempty3\n"
     "From: <sip:a@127.0.0.1>;TAG=\n"
     "To: <sip:carol@example.org>\n"
     "Call-ID: emptytag.3\n"
     "CSeq: 1 OPTIONS\n"
     "Content-Length: 0\n"
     "\n",
     answered({200})},
    {"empty-tag-then-tag",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKempty4\n"
     "From: <sip:a@127.0.0.1>;tag=;tag=1\n"
     "To: <sip:carol@example.org>\n"
     "Call-ID: emptytag.4\n"
     "CSeq: 1 OPTIONS\n"
     "Content-Length: 0\n"
     "\n",
     answered({200})},
    // RFC 4475 3.3.4: schemes the headers may carry; REGISTER is no method
    // of a user agent.
    {"unksm2",
     "REGISTER sip:{host} SIP/2.0\n"
     "To: isbn:9780131103627\n"
     "From: <http://www.example.org>;tag=58123\n"
     "Call-ID: unksm2.mq81b@hyphen-ated.example.org\n"
     "CSeq: 17 REGISTER\n"
     "Max-Forwards: 70\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKunksm2x\n"
     "Contact: <name:Dave_Jones>\n"
     "l: 0\n"
     "\n",
     answered({405, 501})},
    // RFC 4475 3.1.2.1: empty Via parameters and elements.
    {"badinv01",
     "INVITE sip:carol@{host} SIP/2.0\n"
     "To: sip:carol@example.org\n"
     "From: sip:dave@example.org;tag=90210\n"
     "Max-Forwards: 9\n"
     "Call-ID: badinv01.k2j3h4g5\n"
     "CSeq: 3 INVITE\n"
     "Via: SIP/2.0/{tp} {peer};;,;,,\n"
     "Contact: \"Dave\" <sip:dave@{peer}>;;;;\n"
     "Content-Type: application/sdp\n"
     "Content-Length: @LEN@\n"
     "\n" SDP_BODY,
     answered({400}, "Via")},
    // RFC 4475 3.1.2.16: a version we do not speak.
    {"badvers",
     "OPTIONS sip:carol@{host} SIP/9.1\n"
     "To: sip:carol@example.org\n"
     "From: sip:dave@example.org;tag=33\n"
     "Max-Forwards: 70\n"
     "Call-ID: badvers.zz91\n"
     "CSeq: 5 OPTIONS\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKbadvers1\n"
     "Content-Length: 0\n"
     "\n",
     answered({505})},
    // RFC 5118 4.9: IPv4-mapped IPv6 addresses, in the Via and the SDP.
    {"ipv4-mapped-ipv6",
     "INVITE sip:carol@{host} SIP/2.0\n"
     "To: sip:carol@example.org\n"
     "From: sip:dave@example.org;tag=4mapped\n"
     "Via: SIP/2.0/{tp} [::ffff:127.0.0.1]:{peerport};branch=z9hG4bKmapped6\n"
     "Call-ID: mapped.3c9e1a@example.org\n"
     "Contact: \"Dave's desk\" <sip:dave@[::ffff:127.0.0.1]:{peerport}>\n"
     "CSeq: 41 INVITE\n"
     "Max-Forwards: 70\n"
     "Content-Type: application/sdp\n"
     "Content-Length: @LEN@\n"
     "\n"
     "v=0\n"
     "o=dave 1701 0 IN IP6 ::ffff:127.0.0.1\n"
     "s=-\n"
     "c=IN IP6 ::ffff:127.0.0.1\n"
     "t=0 0\n"
     "m=audio 49180 RTP/AVP 0\n"
     "a=rtpmap:0 PCMU/8000\n",
     kProcessed},
    // RFC 4475 3.3.1: no Call-ID, From or To.
    {"insuf",
     "INVITE sip:carol@{host} SIP/2.0\n"
     "CSeq: 88 INVITE\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKinsuf88\n"
     "Content-Type: application/sdp\n"
     "l: @LEN@\n"
     "\n" SDP_BODY,
     answered({400}, "Call-ID")},
    // RFC 4475 3.3.8: two of what there must be one of.
    {"multi01",
     "INVITE sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKmulti1\n"
     "Max-Forwards: 8\n"
     "Call-ID: multi01.first@example.org\n"
     "CSeq: 12 INVITE\n"
     "Call-ID: multi01.second@example.org\n"
     "From: sip:dave@example.org;tag=1111\n"
     "To: sip:carol@example.org\n"
     "To: sip:erin@example.net\n"
     "From: sip:dave@example.net;tag=2222\n"
     "Contact: <sip:dave@{peer}>\n"
     "Content-Type: application/sdp\n"
     "l: @LEN@\n"
     "\n" SDP_BODY,
     answered({400}, "Multiple")},
    // RFC 4475 3.1.2.17: the CSeq names another method.
    {"mismatch01",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "To: sip:carol@example.org\n"
     "From: sip:dave@example.org;tag=mm01\n"
     "Max-Forwards: 70\n"
     "Call-ID: mismatch01.77ab\n"
     "CSeq: 6 INVITE\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKmismatch\n"
     "l: 0\n"
     "\n",
     answered({400}, "CSeq")},
    // RFC 4475 3.1.2.18: an unknown method goes to its 501 all the same.
    {"mismatch02",
     "FROBNICATE sip:carol@{host} SIP/2.0\n"
     "To: sip:carol@example.org\n"
     "From: sip:dave@example.org;tag=mm02\n"
     "Max-Forwards: 70\n"
     "Call-ID: mismatch02.77ab\n"
     "CSeq: 6 INVITE\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKmismatch2\n"
     "l: 0\n"
     "\n",
     answered({501})},
    // RFC 4475 3.1.2.4: a CSeq past 2**31, with other overlarge values.
    {"scalar02",
     "REGISTER sip:{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKscalar2\n"
     "To: <sip:dave@example.org>\n"
     "From: <sip:dave@example.org>;tag=s2s2s2\n"
     "CSeq: 18446744073709551616999 REGISTER\n"
     "Call-ID: scalar02.90210abc\n"
     "Max-Forwards: 400\n"
     "Expires: 99999999999999999999999999\n"
     "Contact: <sip:dave@{peer}>;expires=99999999999999\n"
     "Content-Length: 0\n"
     "\n",
     answered({400}, "CSeq")},
    // RFC 4475 3.3.3: a scheme that exists, but not for us.
    {"novelsc",
     "OPTIONS soap.beep://127.0.0.1:3002 SIP/2.0\n"
     "To: sip:carol@example.org\n"
     "From: sip:dave@example.org;tag=nv1\n"
     "Max-Forwards: 3\n"
     "Call-ID: novelsc.q2w3e4\n"
     "CSeq: 9 OPTIONS\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKnovelsc\n"
     "Content-Length: 0\n"
     "\n",
     answered({416})},
    // RFC 4475 3.3.2: a scheme nobody knows.
    {"unkscm",
     "OPTIONS unheardOfScheme:entirelyopaquecontent SIP/2.0\n"
     "To: sip:carol@example.org\n"
     "From: sip:dave@example.org;tag=uk1\n"
     "Max-Forwards: 3\n"
     "Call-ID: unkscm.q2w3e4\n"
     "CSeq: 10 OPTIONS\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKunkscm\n"
     "Content-Length: 0\n"
     "\n",
     answered({416})},
    // RFC 4475 3.3.6: an offer in a format we cannot read.
    {"invut",
     "INVITE sip:carol@{host} SIP/2.0\n"
     "Contact: <sip:dave@{peer}>\n"
     "To: sip:carol@example.org\n"
     "From: sip:dave@example.org;tag=ut99\n"
     "Max-Forwards: 70\n"
     "Call-ID: invut.a1b2c3\n"
     "CSeq: 2 INVITE\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKinvut\n"
     "Content-Type: application/x-made-up-format\n"
     "Content-Length: @LEN@\n"
     "\n"
     "<voice><codec name=\"mulaw\" port=\"443\"/></voice>\n",
     answered({415}, "", "Accept: application/sdp")},
    // RFC 4475 3.3.9: Content-Length values that disagree.
    {"mcl01",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKmcl01\n"
     "To: <sip:carol@example.org>\n"
     "From: <sip:dave@example.org>;tag=6543\n"
     "Call-ID: mcl01.zxcvbn\n"
     "CSeq: 700 OPTIONS\n"
     "Content-Length: 11\n"
     "Max-Forwards: 60\n"
     "Content-Length: 4\n"
     "Content-Type: text/plain\n"
     "\n"
     "Nobody can tell how long this body is meant to be.\n",
     answered({400}, "Content-Length", "", true)},
    // RFC 4475 3.1.2.3: a negative Content-Length.
    {"ncl",
     "INVITE sip:carol@{host} SIP/2.0\n"
     "Max-Forwards: 200\n"
     "To: sip:carol@example.org\n"
     "From: sip:dave@example.org;tag=neg1\n"
     "Call-ID: ncl.o9i8u7\n"
     "CSeq: 0 INVITE\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKncl\n"
     "Contact: <sip:dave@{peer}>\n"
     "Content-Type: application/sdp\n"
     "Content-Length: -512\n"
     "\n" SDP_BODY,
     answered({400}, "Content-Length", "", true)},
    // RFC 5118 4.2: an IPv6 reference without its brackets.
    {"ipv6-bad",
     "REGISTER sip:2001:db8::7 SIP/2.0\n"
     "To: sip:dave@example.org\n"
     "From: sip:dave@example.org;tag=v6b\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKv6bad\n"
     "Call-ID: ipv6bad.44321@example.org\n"
     "Max-Forwards: 70\n"
     "Contact: \"Dave\" <sip:dave@{peer}>\n"
     "CSeq: 3301 REGISTER\n"
     "Content-Length: 0\n"
     "\n",
     answered({400}, "Request-URI")},
    // RFC 5118 4.10: the three-colon form the RFC 3261 grammar let through.
    {"ipv6-bug-abnf-3-colons",
     "OPTIONS sip:carol@[2001:db8:::192.0.2.9] SIP/2.0\n"
     "To: sip:carol@[2001:db8:::192.0.2.9]\n"
     "From: sip:dave@example.org;tag=3col\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bK3colons\n"
     "Call-ID: threecolons.5a5a@example.org\n"
     "CSeq: 44 OPTIONS\n"
     "Max-Forwards: 70\n"
     "Content-Length: 0\n"
     "\n",
     answered({400}, "Request-URI")},
    // RFC 4475 3.1.2.7 to 3.1.2.10: loose request lines, refused here.
    {"ltgtruri",
     "INVITE <sip:carol@{host}> SIP/2.0\n"
     "To: sip:carol@example.org\n"
     "From: sip:dave@example.org;tag=ltgt\n"
     "Max-Forwards: 23\n"
     "Call-ID: ltgtruri.1@127.0.0.1\n"
     "CSeq: 1 INVITE\n"
     "Via: SIP/2.0/{tp} {peer}\n"
     "Contact: <sip:dave@{peer}>\n"
     "Content-Type: application/sdp\n"
     "Content-Length: @LEN@\n"
     "\n" SDP_BODY,
     answered({400}, "Request-URI")},
    {"lwsruri",
     "INVITE sip:carol@{host}; lr SIP/2.0\n"
     "To: sip:carol@example.org;tag=to-lws\n"
     "From: sip:dave@example.org;tag=lwsr\n"
     "Max-Forwards: 5\n"
     "Call-ID: lwsruri.93jd-qq2\n"
     "CSeq: 2130706432 INVITE\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKlwsruri\n"
     "Contact: <sip:dave@{peer}>\n"
     "Content-Type: application/sdp\n"
     "Content-Length: @LEN@\n"
     "\n" SDP_BODY,
     answered({400}, "Request-Line")},
    {"lwsstart",
     "INVITE  sip:carol@{host}  SIP/2.0\n"
     "Max-Forwards: 8\n"
     "To: sip:carol@example.org\n"
     "From: sip:dave@example.org;tag=lwss\n"
     "Call-ID: lwsstart.k3k3k3@example.org\n"
     "CSeq: 1000001 INVITE\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKlwsstart\n"
     "Contact: <sip:dave@{peer}>\n"
     "Content-Type: application/sdp\n"
     "Content-Length: @LEN@\n"
     "\n" SDP_BODY,
     answered({400}, "Request-Line")},
    {"trws",
     "OPTIONS sip:carol@{host} SIP/2.0  \n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKtrws\n"
     "Max-Forwards: 70\n"
     "From: <sip:dave@example.org>;tag=tr77\n"
     "To: <sip:carol@example.org>\n"
     "Call-ID: trws.poi0987\n"
     "CSeq: 4 OPTIONS\n"
     "Content-Length: 0\n"
     "\n",
     answered({400}, "Request-Line")},
    // Made here: what a probe or a careless peer leaves out.
    {"options-no-call-id",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKnocid\n"
     "From: <sip:dave@example.org>;tag=nc1\n"
     "To: <sip:carol@example.org>\n"
     "CSeq: 1 OPTIONS\n"
     "Max-Forwards: 70\n"
     "Content-Length: 0\n"
     "\n",
     answered({400}, "Call-ID")},
    {"options-no-from-to-cseq",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKnofromto\n"
     "Call-ID: nofromto.1\n"
     "Max-Forwards: 70\n"
     "Content-Length: 0\n"
     "\n",
     answered({400}, "From, To, CSeq")},
    {"options-no-cseq",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKnocseq\n"
     "From: <sip:dave@example.org>;tag=ncs\n"
     "To: <sip:carol@example.org>\n"
     "Call-ID: nocseq.1\n"
     "Max-Forwards: 70\n"
     "Content-Length: 0\n"
     "\n",
     answered({400}, "CSeq")},
    {"invite-no-call-id",
     "INVITE sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKinvnocid\n"
     "From: <sip:dave@example.org>;tag=inc\n"
     "To: <sip:carol@example.org>\n"
     "CSeq: 1 INVITE\n"
     "Max-Forwards: 70\n"
     "Contact: <sip:dave@{peer}>\n"
     "Content-Type: application/sdp\n"
     "Content-Length: @LEN@\n"
     "\n" SDP_BODY,
     answered({400}, "Call-ID")},
    // What peers rely on stays: the 200 to a qualify check, the 481 for a
    // dialog that is not there.
    {"options",
     "OPTIONS sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKqualify\n"
     "From: <sip:pbx@example.org>;tag=q1\n"
     "To: <sip:carol@example.org>\n"
     "Call-ID: qualify.1\n"
     "CSeq: 1 OPTIONS\n"
     "Max-Forwards: 70\n"
     "Content-Length: 0\n"
     "\n",
     answered({200})},
    {"bye-no-dialog",
     "BYE sip:carol@{host} SIP/2.0\n"
     "Via: SIP/2.0/{tp} {peer};branch=z9hG4bKnodialog\n"
     "From: <sip:dave@example.org>;tag=nd1\n"
     "To: <sip:carol@example.org>;tag=nd2\n"
     "Call-ID: nodialog.1\n"
     "CSeq: 2 BYE\n"
     "Max-Forwards: 70\n"
     "Content-Length: 0\n"
     "\n",
     answered({481})},
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The case's bytes for a peer at `peer_port`, reaching the host at `host_port`.
std::string wire_text(const Case& c, Transport tp, std::uint16_t peer_port, std::uint16_t host_port) {
    std::string text = replace_all(c.text, "\n", "\r\n");
    text = replace_all(text, "{tp}", name_of(tp));
    text = replace_all(text, "{peerport}", std::to_string(peer_port));
    text = replace_all(text, "{peer}", fmt::format("127.0.0.1:{}", peer_port));
    text = replace_all(text, "{host}", fmt::format("127.0.0.1:{}", host_port));
    const std::size_t body = text.find("\r\n\r\n") + 4;
    return replace_all(text, "@LEN@", std::to_string(text.size() - body));
}

const Case& named(std::string_view name) {
    for (const Case& c : kCases)
        if (c.name == name) return c;
    throw std::out_of_range(std::string(name));
}

class TortureVerdictsTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<HeadlessProcess>(
            HeadlessProcess::Options{home_.path(), {"--sip-bind", "127.0.0.1", "--audio", "null"}, {}});
        // A certificate for the TLS listener, which PBXs connect to.
        const auto phone = ca_.issue("phone", "IP:127.0.0.1");
        const auto pem = home_.path() / "phone.pem";
        {
            std::ofstream out(pem);
            out << std::ifstream(phone.cert_file).rdbuf() << std::ifstream(phone.key_file).rdbuf();
        }
        ASSERT_EQ(host_->request("set_setting", {{"key", "net.tlsCert"}, {"value", json(pem.string()).dump()}})["ok"],
                  nullptr);
        json account = {{"id", "a"},          {"displayName", ""}, {"sipUser", "alice"},
                        {"sipDomain", "127.0.0.1"}, {"sipPassword", "pw"}, {"port", registrar_.port()}};
        ASSERT_EQ(host_->request("sip_register", {{"account", account}})["ok"], nullptr);
        udp_port_ = registrar_.sender_port();
        ASSERT_NE(udp_port_, 0);
        // The host's SIP listeners over TCP and TLS: the ports that answer
        // a qualify check over each.
        for (std::uint16_t port : testsupport::listening_ports(host_->pid())) {
            for (Transport tp : {Transport::Tcp, Transport::Tls}) {
                std::uint16_t& found = tp == Transport::Tcp ? tcp_port_ : tls_port_;
                if (found) continue;
                Peer probe(tp, port);
                if (!probe.connected()) continue;
                probe.send(wire_text(named("options"), tp, probe.port(), port));
                const auto answer = probe.response(1s);
                if (answer && status_line(*answer) == "SIP/2.0 200 OK") found = port;
                if (found) break;
            }
        }
        ASSERT_NE(tcp_port_, 0);
        ASSERT_NE(tls_port_, 0);
    }

    std::uint16_t port_of(Transport tp) const {
        return tp == Transport::Udp ? udp_port_ : tp == Transport::Tcp ? tcp_port_ : tls_port_;
    }

    void run_all(Transport tp) {
        const bool stream = tp != Transport::Udp;
        for (const Case& c : kCases) {
            SCOPED_TRACE(fmt::format("{} over {}", c.name, name_of(tp)));
            const std::uint16_t host_port = port_of(tp);
            Peer peer(tp, host_port);
            ASSERT_TRUE(peer.connected());
            peer.send(wire_text(c, tp, peer.port(), host_port));
            const std::optional<std::string> answer = peer.response();
            ASSERT_TRUE(answer) << "no answer";
            const int code = status_code(*answer);
            if (c.verdict.codes.empty()) {
                EXPECT_LT(code, 300) << *answer;
            } else {
                EXPECT_TRUE(c.verdict.codes.count(code)) << *answer;
            }
            EXPECT_NE(status_line(*answer).find(c.verdict.reason_part), std::string::npos) << *answer;
            if (!c.verdict.header_part.empty()) {
                EXPECT_NE(answer->find("\r\n" + c.verdict.header_part), std::string::npos) << *answer;
            }
            // The answer goes back with the Via as the peer wrote it: no
            // branch of the host's own in it.
            EXPECT_EQ(answer->find("orl2543"), std::string::npos) << *answer;
            if (stream && c.verdict.stream_ends) {
                EXPECT_TRUE(peer.closed_by_host()) << "the connection stays open";
            }
            expect_alive(tp);
        }
    }

    // The host answers a fresh qualify check at once: nothing before it
    // ended it or holds its SIP thread.
    void expect_alive(Transport tp) {
        Peer fresh(tp, port_of(tp));
        ASSERT_TRUE(fresh.connected()) << "no new connection is taken";
        const auto sent = std::chrono::steady_clock::now();
        fresh.send(wire_text(named("options"), tp, fresh.port(), port_of(tp)));
        const std::optional<std::string> answer = fresh.response(kLiveness);
        ASSERT_TRUE(answer) << "no answer to a fresh OPTIONS within " << kLiveness.count() << " ms";
        EXPECT_EQ(status_code(*answer), 200) << *answer;
        EXPECT_LE(std::chrono::steady_clock::now() - sent, kLiveness);
    }

    testsupport::TempDir home_;
    testsupport::TestCa ca_;
    SilentRegistrar registrar_;
    std::unique_ptr<HeadlessProcess> host_;
    std::uint16_t udp_port_ = 0;
    std::uint16_t tcp_port_ = 0;
    std::uint16_t tls_port_ = 0;
};

// The header line `name` of a message's head, without its CRLF.
std::string header_line(const std::string& head, const std::string& name) {
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    return head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
}

// An RFC 2543 call has no branch to match its CANCEL and ACK by: they
// find the INVITE's transaction all the same, so the INVITE ends 487 and
// its answer is not sent again once acknowledged.
TEST_F(TortureVerdictsTest, AnRfc2543CallIsCancelledAndAcknowledged) {
    Peer peer(Transport::Udp, udp_port_);
    peer.send(wire_text(named("inv2543"), Transport::Udp, peer.port(), udp_port_));
    std::optional<std::string> answer = peer.response();
    while (answer && status_code(*answer) < 180) answer = peer.response();
    ASSERT_TRUE(answer);
    ASSERT_EQ(status_code(*answer), 180) << *answer;
    const Case cancel{"inv2543-cancel",
                      "CANCEL sip:carol@{host} SIP/2.0\n"
                      "Via: SIP/2.0/{tp} {peer}\n"
                      "From: <sip:dave@example.org>\n"
                      "To: <sip:carol@example.org>\n"
                      "Call-ID: inv2543.7f3a9c21@example.org\n"
                      "CSeq: 1 CANCEL\n"
                      "Content-Length: 0\n"
                      "\n",
                      answered({200})};
    peer.send(wire_text(cancel, Transport::Udp, peer.port(), udp_port_));
    std::optional<std::string> cancelled, terminated;
    for (int i = 0; i < 2; ++i) {
        const std::optional<std::string> next = peer.response();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->find("orl2543"), std::string::npos) << *next;
        EXPECT_EQ(header_line(*next, "From"), "From: <sip:dave@example.org>") << *next;
        (header_line(*next, "CSeq") == "CSeq: 1 CANCEL" ? cancelled : terminated) = next;
    }
    ASSERT_TRUE(cancelled && terminated);
    EXPECT_EQ(status_code(*cancelled), 200) << *cancelled;
    ASSERT_EQ(status_code(*terminated), 487) << *terminated;
    const Case ack{"inv2543-ack",
                   "ACK sip:carol@{host} SIP/2.0\n"
                   "Via: SIP/2.0/{tp} {peer}\n"
                   "From: <sip:dave@example.org>\n"
                   "@TO@\n"
                   "Call-ID: inv2543.7f3a9c21@example.org\n"
                   "CSeq: 1 ACK\n"
                   "Content-Length: 0\n"
                   "\n",
                   kProcessed};
    peer.send(replace_all(wire_text(ack, Transport::Udp, peer.port(), udp_port_), "@TO@", header_line(*terminated, "To")));
    // Unacknowledged, the 487 would come again within a second.
    EXPECT_FALSE(peer.response(1500ms));
    EXPECT_EQ(host_->finish(), 0);
}

TEST_F(TortureVerdictsTest, EachMessageGetsItsVerdictOverUdp) {
    run_all(Transport::Udp);
    EXPECT_EQ(host_->finish(), 0);
}

TEST_F(TortureVerdictsTest, EachMessageGetsItsVerdictOverTcp) {
    run_all(Transport::Tcp);
    EXPECT_EQ(host_->finish(), 0);
}

TEST_F(TortureVerdictsTest, EachMessageGetsItsVerdictOverTls) {
    run_all(Transport::Tls);
    EXPECT_EQ(host_->finish(), 0);
}

}  // namespace

namespace {

// A well-formed OPTIONS of the peer's, numbered `n`.
std::string qualify(Transport tp, std::uint16_t peer_port, std::uint16_t host_port, int n) {
    return fmt::format(
        "OPTIONS sip:carol@127.0.0.1:{1} SIP/2.0\r\nVia: SIP/2.0/{2} 127.0.0.1:{0};branch=z9hG4bKpipe{3}\r\n"
        "From: <sip:dave@example.org>;tag=p{3}\r\nTo: <sip:carol@example.org>\r\nCall-ID: pipe.{3}\r\n"
        "CSeq: {3} OPTIONS\r\nContent-Length: 0\r\n\r\n",
        peer_port, host_port, name_of(tp), n);
}

// Requests written in one go before one whose framing is lost: each is
// answered in order, then the bad one, then the stream ends. Bytes that
// are no SIP cost the host nothing, dropped from a datagram and answered
// 400 on a stream; a message over 64 KiB is answered 513; a response that
// libre's parser would take seconds over is dropped.
TEST_F(TortureVerdictsTest, HostileShapesAreAnsweredInOrderAndTheHostStaysAnswering) {
    const std::string not_sip = "A\r\n" + std::string(60000, 'h') + "\r\n\r\n";
    struct Shape {
        const char* name;
        std::string bad;  // written after three good requests
        int code;         // over a stream; 0: no answer
    };
    const auto missing_length = [](Transport tp, std::uint16_t peer, std::uint16_t host) {
        std::string m = qualify(tp, peer, host, 9);
        m.erase(m.find("Content-Length: 0\r\n"), 19);
        return m;
    };
    for (Transport tp : {Transport::Udp, Transport::Tcp, Transport::Tls}) {
        SCOPED_TRACE(name_of(tp));
        const bool stream = tp != Transport::Udp;
        {
            Peer peer(tp, port_of(tp));
            ASSERT_TRUE(peer.connected());
            peer.send(not_sip);
            if (stream) {
                const auto answer = peer.response();
                ASSERT_TRUE(answer);
                EXPECT_EQ(status_code(*answer), 400) << *answer;
                EXPECT_TRUE(peer.closed_by_host());
            } else {
                EXPECT_FALSE(peer.response(500ms));
            }
            expect_alive(tp);
        }
        {
            // RFC 4475's own inv2543 has no Contact: refused, and never rings.
            Peer peer(tp, port_of(tp));
            ASSERT_TRUE(peer.connected());
            peer.send(wire_text(named("inv2543-no-contact"), tp, peer.port(), port_of(tp)));
            const auto answer = peer.response();
            ASSERT_TRUE(answer);
            EXPECT_EQ(status_line(*answer), "SIP/2.0 400 Missing Contact Header");
        }
        {
            // A response, not ours to answer, whose CSeq libre's parser
            // would read in time quadratic in its length.
            Peer peer(tp, port_of(tp));
            ASSERT_TRUE(peer.connected());
            peer.send(fmt::format("SIP/2.0 200 OK\r\nVia: SIP/2.0/{} 127.0.0.1:{};branch=z9hG4bKnobody\r\n"
                                  "From: <sip:a@example.org>;tag=1\r\nTo: <sip:b@example.org>;tag=2\r\n"
                                  "Call-ID: long-cseq\r\nCSeq: {}\r\nContent-Length: 0\r\n\r\n",
                                  name_of(tp), peer.port(), std::string(60000, '7')));
            EXPECT_FALSE(peer.response(300ms));
            expect_alive(tp);
        }
        if (!stream) continue;
        {
            // A response too long to frame is not answered either: the
            // stream just ends.
            Peer peer(tp, port_of(tp));
            ASSERT_TRUE(peer.connected());
            peer.send(fmt::format("SIP/2.0 200 OK\r\nVia: SIP/2.0/{} 127.0.0.1:{};branch=z9hG4bKnobody\r\n"
                                  "From: <sip:a@example.org>;tag=1\r\nTo: <sip:b@example.org>;tag=2\r\n"
                                  "Call-ID: long-body\r\nCSeq: 1 OPTIONS\r\nContent-Length: 70000\r\n\r\n",
                                  name_of(tp), peer.port()));
            const auto answer = peer.response(1s);
            EXPECT_FALSE(answer) << *answer;
            EXPECT_TRUE(peer.closed_by_host());
            expect_alive(tp);
        }
        for (int bad = 0; bad < 3; ++bad) {
            Peer peer(tp, port_of(tp));
            ASSERT_TRUE(peer.connected());
            std::string bytes;
            for (int n = 1; n <= 3; ++n) bytes += qualify(tp, peer.port(), port_of(tp), n);
            int code = 400;
            if (bad == 0) {
                bytes += missing_length(tp, peer.port(), port_of(tp));
            } else if (bad == 1) {
                std::string big = qualify(tp, peer.port(), port_of(tp), 9);
                const std::string body(70000, 'b');
                big.replace(big.find("Content-Length: 0"), 17, "Content-Length: " + std::to_string(body.size()));
                bytes += big + body;
                code = 513;
            } else {
                bytes += not_sip;
            }
            SCOPED_TRACE(bad);
            peer.send(bytes);
            for (int n = 1; n <= 3; ++n) {
                const auto answer = peer.response();
                ASSERT_TRUE(answer) << "no answer to request " << n;
                EXPECT_EQ(status_code(*answer), 200) << *answer;
                EXPECT_NE(answer->find(fmt::format("CSeq: {} OPTIONS", n)), std::string::npos) << *answer;
            }
            const auto refused = peer.response();
            ASSERT_TRUE(refused) << "no answer to the bad one";
            EXPECT_EQ(status_code(*refused), code) << *refused;
            EXPECT_TRUE(peer.closed_by_host());
            expect_alive(tp);
        }
        {
            // A byte at a time: framed once, whatever the reads.
            Peer peer(tp, port_of(tp));
            ASSERT_TRUE(peer.connected());
            const std::string text = qualify(tp, peer.port(), port_of(tp), 1);
            for (char c : text) peer.send(std::string(1, c));
            const auto answer = peer.response();
            ASSERT_TRUE(answer);
            EXPECT_EQ(status_code(*answer), 200) << *answer;
        }
    }
    EXPECT_FALSE(host_->wait_event("sip:incoming_call", 300ms));
    EXPECT_EQ(host_->finish(), 0);
}

}  // namespace

namespace {

// A TCP listener of the peer's own on 127.0.0.1, where the host opens its
// connections for requests to the peer's Contact.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (conn_ >= 0) ::close(conn_);
        ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    std::uint16_t port() const { return port_; }

    // The header section of the first request on the first connection the
    // host opens; nothing in `timeout`.
    std::optional<std::string> request(std::chrono::milliseconds timeout = 5s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        conn_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string stream;
        while (stream.find("\r\n\r\n") == std::string::npos) {
            pollfd c{conn_, POLLIN, 0};
            if (::poll(&c, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
            char buf[4096];
            const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            stream.append(buf, static_cast<std::size_t>(n));
        }
        return stream.substr(0, stream.find("\r\n\r\n") + 4);
    }

private:
    int fd_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
};

// An RFC 2543 caller over TCP whose Contact names a listener of its own:
// our BYE goes there on a connection we open, and carries the caller's
// From as it came (no tag), never the tag the screen supplied.
TEST_F(TortureVerdictsTest, AnRfc2543CallOverTcpEndsWithTheCallersOwnAbsentTag) {
    Listener listener;
    Peer peer(Transport::Tcp, tcp_port_);
    ASSERT_TRUE(peer.connected());
    const Case invite{"inv2543-tcp",
                      "INVITE sip:carol@{host};transport=tcp SIP/2.0\n"
                      "Via: SIP/2.0/TCP 127.0.0.1:@LISTENER@\n"
                      "From: <sip:dave@example.org>\n"
                      "To: <sip:carol@example.org>\n"
                      "Call-ID: inv2543.tcp@example.org\n"
                      "CSeq: 1 INVITE\n"
                      "Contact: <sip:dave@127.0.0.1:@LISTENER@;transport=tcp>\n"
                      "Content-Type: application/sdp\n"
                      "Content-Length: @LEN@\n"
                      "\n" SDP_BODY,
                      kProcessed};
    const std::string listener_port = std::to_string(listener.port());
    peer.send(replace_all(wire_text(invite, Transport::Tcp, peer.port(), tcp_port_), "@LISTENER@", listener_port));
    const auto incoming = host_->wait_event("sip:incoming_call", 5s);
    ASSERT_TRUE(incoming);
    const json call_id = (*incoming)["payload"]["callId"];
    ASSERT_EQ(host_->request("sip_answer_call", {{"callId", call_id}})["ok"], nullptr);
    std::optional<std::string> answer = peer.response(5s);
    while (answer && status_code(*answer) < 200) answer = peer.response(5s);
    ASSERT_TRUE(answer);
    ASSERT_EQ(status_code(*answer), 200) << *answer;
    EXPECT_EQ(header_line(*answer, "From"), "From: <sip:dave@example.org>") << *answer;
    const Case ack{"inv2543-tcp-ack",
                   "ACK sip:carol@{host};transport=tcp SIP/2.0\n"
                   "Via: SIP/2.0/TCP 127.0.0.1:@LISTENER@\n"
                   "From: <sip:dave@example.org>\n"
                   "@TO@\n"
                   "Call-ID: inv2543.tcp@example.org\n"
                   "CSeq: 1 ACK\n"
                   "Content-Length: 0\n"
                   "\n",
                   kProcessed};
    peer.send(replace_all(replace_all(wire_text(ack, Transport::Tcp, peer.port(), tcp_port_), "@LISTENER@", listener_port),
                          "@TO@", header_line(*answer, "To")));
    ASSERT_EQ(host_->request("sip_hangup_call", {{"callId", call_id}})["ok"], nullptr);
    const std::optional<std::string> bye = listener.request();
    ASSERT_TRUE(bye) << "no BYE at the caller's Contact";
    EXPECT_EQ(bye->rfind("BYE ", 0), 0u) << *bye;
    EXPECT_EQ(header_line(*bye, "To"), "To: <sip:dave@example.org>") << *bye;
    EXPECT_EQ(bye->find("orl2543"), std::string::npos) << *bye;
    EXPECT_EQ(host_->finish(), 0);
}

}  // namespace
