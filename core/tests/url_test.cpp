#include <string>

#include <gtest/gtest.h>

#include "common/url.h"

using orl::url::HostKind;

namespace {

struct HrefCase {
    const char* input;
    const char* href;  // nullptr: the parse must fail with `error`
    const char* error = nullptr;
};

void PrintTo(const HrefCase& c, std::ostream* os) { *os << c.input; }

class UrlHref : public ::testing::TestWithParam<HrefCase> {};

TEST_P(UrlHref, ParsesAndSerialisesLikeBrowsers) {
    const HrefCase& c = GetParam();
    auto url = orl::url::parse(c.input);
    if (c.href) {
        ASSERT_TRUE(url) << url.message();
        EXPECT_EQ(url->href(), c.href);
        // Serialising is idempotent: the href parses back to itself.
        auto again = orl::url::parse(url->href());
        ASSERT_TRUE(again) << again.message();
        EXPECT_EQ(again->href(), c.href);
    } else {
        ASSERT_FALSE(url) << "parsed as " << url->href();
        EXPECT_EQ(url.message(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SchemeAndHostCase, UrlHref,
    ::testing::Values(HrefCase{"HTTP://EXAMPLE.COM/Path?Q#F", "http://example.com/Path?Q#F"},
                      HrefCase{"HtTpS://Ex%41mple.com", "https://example.com/"},
                      HrefCase{"SIP:1000@PBX.Example", "sip:1000@PBX.Example"},
                      HrefCase{"MAILTO:Ana@Example.COM", "mailto:Ana@Example.COM"},
                      HrefCase{"Foo://Host.Example/P", "foo://Host.Example/P"},
                      HrefCase{"  \t http://h/ \n ", "http://h/"},
                      HrefCase{"ht\ttp://ex\nample.com/a\rb", "http://example.com/ab"},
                      HrefCase{"http://BÜCHER.de/", "http://xn--bcher-kva.de/"},
                      HrefCase{"http://faß.de/", "http://xn--fa-hia.de/"},
                      HrefCase{"http://%C2%AD/", nullptr, "invalid international domain name"},
                      HrefCase{"", nullptr, "relative URL without a base"},
                      HrefCase{"//example.com/", nullptr, "relative URL without a base"},
                      HrefCase{"1http://h/", nullptr, "relative URL without a base"},
                      HrefCase{"example.com/path", nullptr, "relative URL without a base"},
                      HrefCase{"http://", nullptr, "empty host"},
                      HrefCase{"http://h h/", nullptr, "invalid domain character"},
                      HrefCase{"http://h%20h/", nullptr, "invalid domain character"},
                      HrefCase{"http://a<b/", nullptr, "invalid domain character"},
                      HrefCase{"sip://a<b/", nullptr, "invalid domain character"}));

INSTANTIATE_TEST_SUITE_P(
    Ports, UrlHref,
    ::testing::Values(HrefCase{"http://example.com:80/", "http://example.com/"},
                      HrefCase{"http://example.com:0080/", "http://example.com/"},
                      HrefCase{"https://example.com:443", "https://example.com/"},
                      HrefCase{"https://example.com:80/", "https://example.com:80/"},
                      HrefCase{"ws://x:80/", "ws://x/"}, HrefCase{"wss://x:443/", "wss://x/"},
                      HrefCase{"ftp://x:21/", "ftp://x/"}, HrefCase{"http://x:/", "http://x/"},
                      HrefCase{"http://x:8080", "http://x:8080/"},
                      HrefCase{"sip://pbx:5060", "sip://pbx:5060"}, HrefCase{"foo://h:80/", "foo://h:80/"},
                      HrefCase{"http://x:65535/", "http://x:65535/"},
                      HrefCase{"http://x:65536/", nullptr, "invalid port number"},
                      HrefCase{"http://x:99999999999999999999/", nullptr, "invalid port number"},
                      HrefCase{"http://x:8o/", nullptr, "invalid port number"},
                      HrefCase{"http://x:-1/", nullptr, "invalid port number"},
                      HrefCase{"http://:80/", nullptr, "empty host"}));

INSTANTIATE_TEST_SUITE_P(
    Ipv4Forms, UrlHref,
    ::testing::Values(HrefCase{"http://127.0.0.1/", "http://127.0.0.1/"},
                      HrefCase{"http://2130706433/", "http://127.0.0.1/"},
                      HrefCase{"http://0x7f.1/", "http://127.0.0.1/"},
                      HrefCase{"http://0X7F.0.0.1/", "http://127.0.0.1/"},
                      HrefCase{"http://0300.0250.0.1/", "http://192.168.0.1/"},
                      HrefCase{"http://192.168.257/", "http://192.168.1.1/"},
                      HrefCase{"http://127.1/", "http://127.0.0.1/"},
                      HrefCase{"http://1.2.3.4./", "http://1.2.3.4/"},
                      HrefCase{"http://0x/", "http://0.0.0.0/"},
                      HrefCase{"http://0xffffffff/", "http://255.255.255.255/"},
                      HrefCase{"http://%30%78%63%30%2e%30%32%35%30.01/", "http://192.168.0.1/"},
                      HrefCase{"http://example.1a/", "http://example.1a/"},
                      HrefCase{"sip://0x7f.1/", "sip://0x7f.1/"},
                      HrefCase{"http://0x100000000/", nullptr, "invalid IPv4 address"},
                      HrefCase{"http://256.256.256.256/", nullptr, "invalid IPv4 address"},
                      HrefCase{"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
                      HrefCase{"http://1.256.3/", nullptr, "invalid IPv4 address"},
                      HrefCase{"http://1.2.65536/", nullptr, "invalid IPv4 address"},
                      HrefCase{"http://09.1/", nullptr, "invalid IPv4 address"},
                      HrefCase{"http://foo.09/", nullptr, "invalid IPv4 address"},
                      HrefCase{"http://foo.0x4/", nullptr, "invalid IPv4 address"},
                      HrefCase{"http://1..2/", nullptr, "invalid IPv4 address"}));

INSTANTIATE_TEST_SUITE_P(
    Ipv6, UrlHref,
    ::testing::Values(HrefCase{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
                      HrefCase{"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
                      HrefCase{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
                      HrefCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
                      HrefCase{"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
                      HrefCase{"http://[1:0:3:4:5:6:7:8]/", "http://[1:0:3:4:5:6:7:8]/"},
                      HrefCase{"http://[::]:8080/", "http://[::]:8080/"},
                      HrefCase{"http://[1::]/", "http://[1::]/"},
                      HrefCase{"sip://[::1]:5061", "sip://[::1]:5061"},
                      HrefCase{"http://[::1:2::3]/", nullptr, "invalid IPv6 address"},
                      HrefCase{"http://[1:2:3]/", nullptr, "invalid IPv6 address"},
                      HrefCase{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
                      HrefCase{"http://[::1/", nullptr, "invalid IPv6 address"},
                      HrefCase{"http://[::127.0.0.01]/", nullptr, "invalid IPv6 address"},
                      HrefCase{"http://[::1.2.3]/", nullptr, "invalid IPv6 address"},
                      HrefCase{"http://[g::1]/", nullptr, "invalid IPv6 address"}));

INSTANTIATE_TEST_SUITE_P(
    Userinfo, UrlHref,
    ::testing::Values(HrefCase{"http://user:pass@host/", "http://user:pass@host/"},
                      HrefCase{"http://:pass@host/", "http://:pass@host/"},
                      HrefCase{"http://user:@host/", "http://user@host/"},
                      HrefCase{"http://@host/", "http://host/"},
                      HrefCase{"http://a@b@host/", "http://a%40b@host/"},
                      HrefCase{"http://a:b:c@h/", "http://a:b%3Ac@h/"},
                      HrefCase{"http://us er:p@ss@host", "http://us%20er:p%40ss@host/"},
                      HrefCase{"http://user@evil.example@good.example/", "http://user%40evil.example@good.example/"},
                      HrefCase{"sip://alice@pbx/", "sip://alice@pbx/"},
                      HrefCase{"http://user@/", nullptr, "empty host"},
                      HrefCase{"http://user:pass@/x", nullptr, "empty host"}));

INSTANTIATE_TEST_SUITE_P(
    BackslashesAndSlashes, UrlHref,
    ::testing::Values(HrefCase{"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
                      HrefCase{"https:example.com", "https://example.com/"},
                      HrefCase{"http:/example.com/", "http://example.com/"},
                      HrefCase{"http:////example.com/", "http://example.com/"},
                      HrefCase{"http://evil.example\\@good.example/", "http://evil.example/@good.example/"},
                      HrefCase{"http://h\\p?q\\r", "http://h/p?q\\r"},
                      HrefCase{"sip:\\\\x", "sip:\\\\x"},
                      HrefCase{"foo://h/a\\b", "foo://h/a\\b"},
                      HrefCase{"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
                      HrefCase{"file:c:\\x", "file:///c:/x"},
                      HrefCase{"file://C|/x", "file:///C:/x"},
                      HrefCase{"file://localhost/etc", "file:///etc"},
                      HrefCase{"file:///C:/../x", "file:///C:/x"}));

INSTANTIATE_TEST_SUITE_P(
    PercentEncodingAndDots, UrlHref,
    ::testing::Values(HrefCase{"http://h/a b/ü", "http://h/a%20b/%C3%BC"},
                      HrefCase{"http://h/a^b{c}`d\"e", "http://h/a%5Eb%7Bc%7D%60d%22e"},
                      HrefCase{"http://h/?q=a b'c\"", "http://h/?q=a%20b%27c%22"},
                      HrefCase{"sip://h/?q=a'b", "sip://h/?q=a'b"},
                      HrefCase{"http://h/#a b`<>", "http://h/#a%20b%60%3C%3E"},
                      HrefCase{"http://h/%zz%41", "http://h/%zz%41"},
                      HrefCase{"mailto:ü@x?subject=olá", "mailto:%C3%BC@x?subject=ol%C3%A1"},
                      HrefCase{"tel:+55 11", "tel:+55 11"},
                      HrefCase{"http://h/a/b/../c/./d", "http://h/a/c/d"},
                      HrefCase{"http://h/a/%2e%2E/b", "http://h/b"},
                      HrefCase{"http://h/a/.%2e", "http://h/"},
                      HrefCase{"http://h/..", "http://h/"},
                      HrefCase{"http://h/a/.", "http://h/a/"},
                      HrefCase{"http://h/a/..?x", "http://h/?x"},
                      HrefCase{"sip://h/a/../b", "sip://h/b"}));

TEST(Url, GivesItsComponentsAndHostKind) {
    auto url = orl::url::parse("HTTPS://Bob:S%33cret@Api.Example.COM:8443/v1/../v2?x=1#top");
    ASSERT_TRUE(url) << url.message();
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "Bob");
    EXPECT_EQ(url->password, "S%33cret");
    ASSERT_TRUE(url->host);
    EXPECT_EQ(url->host->kind, HostKind::Domain);
    EXPECT_EQ(url->host->text, "api.example.com");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->port_or_default(), 8443);
    EXPECT_EQ(url->pathname(), "/v2");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");
    EXPECT_TRUE(url->is_special());

    auto v4 = orl::url::parse("http://0x7f.1");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->host->kind, HostKind::IPv4);
    EXPECT_EQ(v4->host->ipv4, 0x7f000001u);
    EXPECT_EQ(v4->port, std::nullopt);
    EXPECT_EQ(v4->port_or_default(), 80);

    auto v6 = orl::url::parse("http://[::1]:81/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host->kind, HostKind::IPv6);
    EXPECT_EQ(v6->host->text, "::1");
    EXPECT_EQ(v6->host->serialize(), "[::1]");
    EXPECT_EQ(v6->host->ipv6[7], 1);

    auto opaque = orl::url::parse("sip://PBX.example:5060");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->host->kind, HostKind::Opaque);
    EXPECT_EQ(opaque->host->text, "PBX.example");
    EXPECT_FALSE(opaque->is_special());
    EXPECT_EQ(opaque->port_or_default(), 5060);

    auto file = orl::url::parse("file:///tmp/x");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->host->kind, HostKind::Empty);

    auto tel = orl::url::parse("TEL:+551133334444");
    ASSERT_TRUE(tel);
    EXPECT_EQ(tel->scheme, "tel");
    EXPECT_FALSE(tel->host);
    EXPECT_TRUE(tel->has_opaque_path);
    EXPECT_EQ(tel->pathname(), "+551133334444");
    EXPECT_EQ(tel->port_or_default(), std::nullopt);
}

}  // namespace
