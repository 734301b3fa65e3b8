#include <map>

#include <gtest/gtest.h>

#include "net/outbound_url_guard.h"
#include "sip/webhook.h"

namespace {

// Name resolution without DNS: a fixed table of names.
orl::Result<std::vector<net::IpAddress>> fake_resolve(const std::string& host, std::uint16_t) {
    static const std::map<std::string, std::vector<const char*>> names = {
        {"hooks.example.com", {"93.184.216.34"}},
        {"hooks.example.com.", {"93.184.216.34"}},
        {"sixtofour.example.com", {"2002:a9fe:a9fe::1"}},
        {"dual.example.com", {"93.184.216.34", "2606:4700::1111"}},
        {"printer-ish.example.com", {"192.168.1.10"}},
        {"mixed.example.com", {"93.184.216.34", "10.0.0.7"}},
        {"mapped.example.com", {"::ffff:127.0.0.1"}},
        {"empty.example.com", {}},
    };
    auto it = names.find(host);
    if (it == names.end()) return orl::make_error("Name or service not known");
    std::vector<net::IpAddress> out;
    for (const char* text : it->second) out.push_back(*net::IpAddress::parse(text));
    return out;
}

}  // namespace

TEST(OutboundUrlGuard, TableOfUrls) {
    const std::pair<const char*, const char*> table[] = {
        // Passing: public hosts, http or https; normalised form returned.
        {"HTTPS://Hooks.Example.COM", "https://hooks.example.com/"},
        {"http://hooks.example.com:8080/x?y=1", "http://hooks.example.com:8080/x?y=1"},
        {"https://dual.example.com/", "https://dual.example.com/"},
        {"https://8.8.8.8/", "https://8.8.8.8/"},
        {"https://0x08080808/", "https://8.8.8.8/"},
        {"https://198.20.0.1/", "https://198.20.0.1/"},
        {"https://[2002:5db8:d822::1]/", "https://[2002:5db8:d822::1]/"},  // 6to4 of 93.184.216.34
        {"https://[64:ff9b::808:808]/", "https://[64:ff9b::808:808]/"},     // NAT64 of 8.8.8.8
        {"https://hooks.example.com./", "https://hooks.example.com./"},
        {"https://[2606:4700::1111]/", "https://[2606:4700::1111]/"},
        {"https://[2001:db8::1]/", "https://[2001:db8::1]/"},
        // Refused by scheme or shape.
        {"ftp://hooks.example.com/", "scheme 'ftp' not allowed (use https)"},
        {"file:///etc/passwd", "scheme 'file' not allowed (use https)"},
        {"hooks.example.com/path", "invalid url: relative URL without a base"},
        // Refused by name.
        {"https://localhost/", "url host is blocked"},
        {"https://LOCALHOST:8443/", "url host is blocked"},
        {"http://printer.local/", "url host is blocked"},
        {"http://metadata/", "url host is blocked"},
        {"http://metadata.google.internal/", "url host is blocked"},
        {"http://db.corp.internal/", "url host is blocked"},
        {"https://localhost./", "url host is blocked"},
        {"http://printer.local./", "url host is blocked"},
        {"http://metadata.google.internal./", "url host is blocked"},
        // Refused by address, literal or resolved.
        {"http://127.0.0.1/", "url host resolves to a blocked address"},
        {"http://10.1.2.3/", "url host resolves to a blocked address"},
        {"http://169.254.169.254/latest/meta-data", "url host resolves to a blocked address"},
        {"http://2130706433/", "url host resolves to a blocked address"},
        {"http://0177.0.0.1/", "url host resolves to a blocked address"},
        {"http://0x7f.1/", "url host resolves to a blocked address"},
        {"http://100.64.0.1/", "url host resolves to a blocked address"},
        {"http://0.1.2.3/", "url host resolves to a blocked address"},
        {"http://[::1]/", "url host resolves to a blocked address"},
        {"http://[::ffff:192.168.0.1]/", "url host resolves to a blocked address"},
        {"http://[fd00::1]/", "url host resolves to a blocked address"},
        {"http://[64:ff9b::a00:1]/", "url host resolves to a blocked address"},
        // Reserved ranges, and addresses that embed a blocked IPv4 one.
        {"http://127.0.0.1./", "url host resolves to a blocked address"},
        {"https://240.0.0.1/", "url host resolves to a blocked address"},
        {"https://255.255.255.255/", "url host resolves to a blocked address"},
        {"https://198.18.0.1/", "url host resolves to a blocked address"},
        {"https://198.19.255.254/", "url host resolves to a blocked address"},
        {"https://192.0.0.8/", "url host resolves to a blocked address"},
        {"https://0.0.0.0/", "url host resolves to a blocked address"},
        {"http://[::]/", "url host resolves to a blocked address"},
        {"http://[::127.0.0.1]/", "url host resolves to a blocked address"},
        {"http://[2002:7f00:1::]/", "url host resolves to a blocked address"},
        {"http://[2002:a00:1::]/", "url host resolves to a blocked address"},
        {"http://[2002:c0a8:101::1]/", "url host resolves to a blocked address"},
        {"http://[fec0::1]/", "url host resolves to a blocked address"},
        {"http://[feff::1]/", "url host resolves to a blocked address"},
        {"http://[64:ff9b::7f00:1]/", "url host resolves to a blocked address"},
        {"http://[64:ff9b::c612:1]/", "url host resolves to a blocked address"},
        {"https://printer-ish.example.com/", "url host resolves to a blocked address"},
        {"https://mixed.example.com/", "url host resolves to a blocked address"},
        {"https://mapped.example.com/", "url host resolves to a blocked address"},
        {"https://sixtofour.example.com/", "url host resolves to a blocked address"},
        // Resolution failures.
        {"https://nowhere.example.com/", "resolve 'nowhere.example.com': Name or service not known"},
        {"https://empty.example.com/", "host 'empty.example.com' did not resolve"},
    };
    for (auto [input, expected] : table) {
        auto result = net::validate_outbound_url(input, fake_resolve);
        const std::string got = result ? result->href() : result.message();
        EXPECT_EQ(got, expected) << input;
    }
}

TEST(OutboundUrlGuard, WebhookConfigChecksUrlThenHeaders) {
    auto off = sip::check_webhook_config(std::string(), sip::HeaderMap{{"X-Token", "t"}}, fake_resolve);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->url);
    EXPECT_EQ(off->headers.at("X-Token"), "t");

    auto on = sip::check_webhook_config(std::string("HTTPS://HOOKS.example.com"), std::nullopt, fake_resolve);
    ASSERT_TRUE(on);
    EXPECT_EQ(*on->url, "https://hooks.example.com/");
    EXPECT_TRUE(on->headers.empty());

    // The URL is checked first; a bad header is only reported after it.
    EXPECT_EQ(sip::check_webhook_config(std::string("http://localhost/"), sip::HeaderMap{{"Bad Name", "v"}},
                                        fake_resolve)
                  .message(),
              "url host is blocked");
    EXPECT_EQ(sip::check_webhook_config(std::nullopt, sip::HeaderMap{{"X-Ok", "v"}, {"Y", "a\nb"}}, fake_resolve)
                  .message(),
              "invalid webhook header value for 'Y'");
}

TEST(OutboundUrlGuard, TestLoopbackPortIsTheOnlyLoopbackAdmitted) {
    net::allow_loopback_port_for_tests(45678);
    EXPECT_TRUE(net::validate_outbound_url("http://127.0.0.1:45678/hook", fake_resolve));
    EXPECT_FALSE(net::validate_outbound_url("http://127.0.0.1:45679/hook", fake_resolve));
    EXPECT_FALSE(net::validate_outbound_url("http://10.0.0.1:45678/hook", fake_resolve));
}
