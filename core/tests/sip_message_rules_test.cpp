// Rules the stack applies to SIP messages: the lifetime a registrar granted,
// the extensions a request requires that we lack, and the transport of a
// call to a full SIP URI.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sip/stack/register_lifetime.h"
#include "sip/stack/required_extensions.h"
#include "sip/stack/uri_transport.h"

#include <re.h>

namespace {

using sipstack::ContactBinding;
using sipstack::TransportType;

// A decoded message; freed with the holder.
class Decoded {
public:
    explicit Decoded(const std::string& text) {
        struct mbuf* mb = mbuf_alloc(text.size());
        (void)mbuf_write_str(mb, text.c_str());
        mb->pos = 0;
        if (sip_msg_decode(&msg_, mb) != 0) msg_ = nullptr;
        mem_deref(mb);
    }
    ~Decoded() { mem_deref(msg_); }
    const struct sip_msg* get() const { return msg_; }

private:
    struct sip_msg* msg_ = nullptr;
};

std::string register_ok(const std::string& extra_headers) {
    return "SIP/2.0 200 OK\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
           "From: <sip:alice@pbx>;tag=1\r\n"
           "To: <sip:alice@pbx>;tag=2\r\n"
           "Call-ID: c1\r\n"
           "CSeq: 2 REGISTER\r\n" +
           extra_headers + "Content-Length: 0\r\n\r\n";
}

const ContactBinding kOurs{"alice", "127.0.0.1", 5070};

TEST(GrantedLifetime, OurContactsExpiresWinsOverTheHeader) {
    struct Case {
        const char* headers;
        unsigned granted;
    };
    const std::vector<Case> cases = {
        // The registrar capped our 300 s in the Contact only.
        {"Contact: <sip:alice@127.0.0.1:5070>;expires=60\r\n", 60},
        {"Contact: <sip:alice@127.0.0.1:5070>;expires=60\r\nExpires: 300\r\n", 60},
        // Other devices' bindings come first and have lifetimes of their own.
        {"Contact: <sip:alice@10.0.0.9:5060>;expires=3000, <sip:alice@127.0.0.1:5070;transport=udp>;expires=45\r\n", 45},
        {"Contact: <sip:alice@10.0.0.9:5060>;expires=3000\r\nContact: \"A\" <sip:alice@127.0.0.1:5070>;expires=30\r\n", 30},
        // Two bindings, neither ours: the header, else what we asked for.
        {"Contact: <sip:alice@10.0.0.9:5060>;expires=3000, <sip:alice@10.0.0.8:5060>;expires=20\r\n", 300},
        // A single binding, rewritten by a registrar behind a NAT.
        {"Contact: <sip:alice@203.0.113.7:40000>;expires=120\r\n", 120},
        {"Expires: 90\r\n", 90},
        {"Contact: <sip:alice@127.0.0.1:5070>\r\nExpires: 90\r\n", 90},
        {"", 300},
        {"Contact: <sip:alice@127.0.0.1:5070>;expires=soon\r\n", 300},
        {"Contact: <sip:alice@127.0.0.1:5070>;expires=99999999999\r\n", 4294967295u},
    };
    for (const auto& c : cases) {
        Decoded msg(register_ok(c.headers));
        ASSERT_NE(msg.get(), nullptr) << c.headers;
        EXPECT_EQ(sipstack::granted_lifetime(msg.get(), kOurs, 300), c.granted) << c.headers;
    }
}

std::string invite_requiring(const std::string& method, const std::string& require_lines) {
    return method + " sip:alice@127.0.0.1 SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK2\r\n"
                    "From: <sip:bob@pbx>;tag=1\r\n"
                    "To: <sip:alice@pbx>\r\n"
                    "Call-ID: c2\r\n"
                    "CSeq: 1 " +
           method + "\r\nMax-Forwards: 70\r\n" + require_lines + "Content-Length: 0\r\n\r\n";
}

TEST(RequiredExtensions, OnlyWhatWeLackIsNamedOnce) {
    struct Case {
        const char* method;
        const char* require;
        std::vector<std::string> unsupported;
    };
    const std::vector<Case> cases = {
        {"INVITE", "", {}},
        {"INVITE", "Require: replaces\r\n", {}},
        {"INVITE", "Require: 100rel\r\n", {"100rel"}},
        {"INVITE", "Require: 100rel, Replaces,timer\r\nRequire: TIMER, foo\r\n", {"100rel", "timer", "foo"}},
        {"OPTIONS", "Require: foo\r\n", {"foo"}},
        // Neither may be refused.
        {"ACK", "Require: foo\r\n", {}},
        {"CANCEL", "Require: foo\r\n", {}},
    };
    for (const auto& c : cases) {
        Decoded msg(invite_requiring(c.method, c.require));
        ASSERT_NE(msg.get(), nullptr) << c.require;
        EXPECT_EQ(sipstack::unsupported_requirements(msg.get()), c.unsupported) << c.method << " " << c.require;
    }
}

TEST(AccountTransport, AFullUriWithoutTransportTakesTheAccounts) {
    struct Case {
        const char* uri;
        TransportType transport;
        const char* sent;
    };
    const std::vector<Case> cases = {
        {"sip:bob@127.0.0.1:5080", TransportType::Tcp, "sip:bob@127.0.0.1:5080;transport=tcp"},
        {"sip:bob@pbx.example", TransportType::Tls, "sip:bob@pbx.example;transport=tls"},
        {"sip:bob@pbx;user=phone", TransportType::Tcp, "sip:bob@pbx;user=phone;transport=tcp"},
        {"sip:bob@pbx?Subject=hi", TransportType::Tcp, "sip:bob@pbx;transport=tcp?Subject=hi"},
        {"SIP:bob@pbx", TransportType::Tcp, "SIP:bob@pbx;transport=tcp"},
        // The URI's own choice stands.
        {"sip:bob@pbx;transport=udp", TransportType::Tcp, "sip:bob@pbx;transport=udp"},
        {"sip:bob@pbx;Transport=TLS", TransportType::Tcp, "sip:bob@pbx;Transport=TLS"},
        {"sips:bob@pbx", TransportType::Tcp, "sips:bob@pbx"},
        {"sip:bob@pbx", TransportType::Udp, "sip:bob@pbx"},
        {"tel:+5511999", TransportType::Tcp, "tel:+5511999"},
    };
    for (const auto& c : cases) EXPECT_EQ(sipstack::with_account_transport(c.uri, c.transport), c.sent) << c.uri;
}

}  // namespace
