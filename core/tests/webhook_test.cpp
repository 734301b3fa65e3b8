#include <gtest/gtest.h>

#include "common/log.h"
#include "net/address_guard.h"
#include "sip/webhook.h"
#include "support/loopback_http_server.h"

using net::IpAddress;
using testsupport::LoopbackHttpServer;
using testsupport::ScriptedReply;

namespace {

std::vector<std::string> webhook_log_lines() {
    std::vector<std::string> lines;
    for (const auto& e : logs::snapshot_logs())
        if (e.message.rfind("Webhook POST", 0) == 0) lines.push_back(e.level + " " + e.message);
    return lines;
}

class WebhookPost : public ::testing::Test {
protected:
    void SetUp() override {
        logs::init();
        logs::clear_log_buffer();
    }
};

}  // namespace

TEST(OutboundAddresses, BlockedAndPassingAddresses) {
    const std::pair<const char*, bool> table[] = {
        {"0.0.0.0", true},         {"0.1.2.3", true},          {"255.255.255.255", true},
        {"10.1.2.3", true},        {"127.0.0.1", true},        {"127.255.0.9", true},
        {"172.16.0.1", true},      {"172.31.255.255", true},   {"172.32.0.1", false},
        {"192.168.1.10", true},    {"169.254.169.254", true},  {"224.0.0.1", true},
        {"239.255.255.255", true}, {"100.64.0.1", true},       {"100.127.255.255", true},
        {"100.128.0.1", false},    {"192.0.2.1", true},        {"198.51.100.7", true},
        {"203.0.113.9", true},     {"240.0.0.1", true},       {"8.8.8.8", false},
        {"93.184.216.34", false},  {"::", true},               {"::1", true},
        {"fe80::1", true},         {"febf::1", true},          {"fec0::1", true},
        {"fc00::1", true},         {"fdff::1", true},          {"ff02::1", true},
        {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", true}, {"::ffff:8.8.8.8", false},
        {"64:ff9b::a00:1", true},  {"64:ff9b::808:808", false}, {"64:ff9b:1::1", true},
        {"::8.8.8.8", false},      {"2001:db8::1", false},     {"2606:4700::1111", false},
        {"198.18.0.1", true},      {"198.19.255.255", true},   {"198.20.0.1", false},
        {"192.0.0.9", true},       {"192.0.1.1", false},       {"::127.0.0.1", true},
        {"::10.0.0.1", true},      {"2002:7f00:1::", true},    {"2002:a00:1::", true},
        {"2002:808:808::1", false}, {"feff::1", true},
    };
    for (auto [text, blocked] : table) {
        auto address = IpAddress::parse(text);
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(net::is_blocked_ip(*address), blocked) << text;
    }
}

TEST(OutboundAddresses, BlockedHostNames) {
    const std::pair<const char*, bool> table[] = {
        {"localhost", true},        {"LocalHost", true},    {"printer.local", true},  {"metadata", true},
        {"metadata.google.internal", true}, {"db.corp.internal", true}, {"a.localhost", true},
        {"localhost.example.com", false},   {"example.com", false},     {"metadata.example.com", false},
        {"local", false},           {"localhost.", true},       {"printer.local.", true},
        {"example.com.", false},    {"localhost..", false},
    };
    for (auto [host, blocked] : table) EXPECT_EQ(net::is_blocked_host_name(host), blocked) << host;
}

TEST(WebhookHeaders, NamesAndValues) {
    const std::string long_name(129, 'a');
    struct Case {
        sip::HeaderMap headers;
        std::string error;  // empty: accepted
    } cases[] = {
        {{{"X-Token", "abc"}}, ""},
        {{{std::string(128, 'a'), "v"}}, ""},
        {{{"X-Tab", "a\tb"}}, ""},
        {{{"X-Utf8", "s\xc3\xa3o"}}, ""},
        {{{"Bad Name", "v"}}, "invalid webhook header name: Bad Name"},
        {{{"Bad:Name", "v"}}, "invalid webhook header name: Bad:Name"},
        {{{"", "v"}}, "invalid webhook header name: "},
        {{{long_name, "v"}}, "invalid webhook header name: " + long_name},
        {{{"X-Line", "a\nb"}}, "invalid webhook header value for 'X-Line'"},
        {{{"X-Del", "a\x7f"}}, "invalid webhook header value for 'X-Del'"},
        {{{"X-Long", std::string(4097, 'v')}}, "invalid webhook header value for 'X-Long'"},
        // The first failure in the map's order is the one reported.
        {{{"A-Bad", "x\ny"}, {"B Bad", "v"}}, "invalid webhook header value for 'A-Bad'"},
    };
    for (const auto& c : cases) {
        const auto status = sip::validate_webhook_headers(c.headers);
        if (c.error.empty())
            EXPECT_TRUE(status.ok()) << c.headers.begin()->first;
        else
            EXPECT_EQ(status.message(), c.error);
    }
}

TEST(WebhookDocument, CompactWithSortedKeys) {
    const std::string doc = sip::build_webhook_document(
        "hangup", nlohmann::json{{"number", "1001"}, {"direction", "inbound"}, {"duration", 12}});
    const auto parsed = nlohmann::json::parse(doc);
    const std::string timestamp = parsed["timestamp"];
    EXPECT_EQ(doc, R"({"data":{"direction":"inbound","duration":12,"number":"1001"},"event":"hangup","timestamp":")" +
                       timestamp + "\"}");
    EXPECT_GT(std::stoll(timestamp), 1700000000);
}

TEST(WebhookDocument, LogUrlsHideCredentialsAndTokens) {
    const std::pair<const char*, const char*> table[] = {
        {"https://hooks.example.com/call?token=s3cret", "https://hooks.example.com"},
        {"https://user:pass@hooks.example.com/x#frag", "https://hooks.example.com"},
        {"http://hooks.example.com:8080/", "http://hooks.example.com:8080"},
        {"https://a@b@hooks.example.com/p?q", "https://hooks.example.com"},
        {"https://hooks.slack.example/services/T000/B000/s3cretpath", "https://hooks.slack.example"},
        {"https://hooks.example.com:443/x", "https://hooks.example.com"},
        {"http://[::1]:8080/hook", "http://[::1]:8080"},
        {"https://u:p@bad host/secret", "https://bad host"},
        {"not a url/secret", "[unreadable URL]"},
    };
    for (auto [url, shown] : table) EXPECT_EQ(net::url_for_log(url), shown) << url;
}

TEST_F(WebhookPost, ReceiverGetsTheDocumentAndHeaders) {
    LoopbackHttpServer receiver;
    receiver.answer_all(ScriptedReply::text(500, "ok"));
    net::allow_loopback_port_for_tests(receiver.port());
    sip::WebhookPoster poster;
    const std::string doc = sip::build_webhook_document("answered", nlohmann::json{{"number", "1001"}});
    ASSERT_TRUE(poster.post({receiver.url("/hook"), {{"X-Token", "t1"}}, doc}));
    const auto requests = receiver.wait_requests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/hook");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("x-token"), "t1");
    EXPECT_EQ(requests[0].body, doc);
    ASSERT_TRUE(poster.wait_idle(std::chrono::seconds(10)));
    // A refusal by the receiver is not a failure of the post.
    EXPECT_TRUE(webhook_log_lines().empty());
}

TEST_F(WebhookPost, ConnectionsToBlockedAddressesAreRefused) {
    LoopbackHttpServer receiver;
    receiver.answer_all(ScriptedReply::text(200, "ok"));
    net::allow_loopback_port_for_tests(static_cast<std::uint16_t>(receiver.port() + 1));
    sip::WebhookPoster poster;
    ASSERT_TRUE(poster.post({receiver.url("/hook?token=x"), {}, "{}"}));
    ASSERT_TRUE(poster.wait_idle(std::chrono::seconds(10)));
    EXPECT_TRUE(receiver.wait_requests(1, std::chrono::milliseconds(200)).empty());
    const auto lines = webhook_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The log names the receiver, never its path or query.
    EXPECT_EQ(lines[0].rfind("WARN Webhook POST to " + receiver.url("") + " failed: ", 0), 0u) << lines[0];
}

TEST_F(WebhookPost, SilentReceiverQueuesPostsThatEachTimeOutOnTheirOwn) {
    LoopbackHttpServer receiver;
    ScriptedReply silent;
    silent.hold = ScriptedReply::Hold::BeforeReply;
    receiver.answer_all(silent);
    net::allow_loopback_port_for_tests(receiver.port());
    const auto started = std::chrono::steady_clock::now();
    {
        sip::WebhookPoster poster({std::chrono::milliseconds(300), 1, 1});
        ASSERT_TRUE(poster.post({receiver.url(), {}, "{}"}));
        ASSERT_EQ(receiver.wait_requests(1).size(), 1u);
        // One in flight, one waiting: the queue is full, and says so once.
        EXPECT_TRUE(poster.post({receiver.url(), {}, "{}"}));
        EXPECT_FALSE(poster.post({receiver.url(), {}, "{}"}));
        EXPECT_FALSE(poster.post({receiver.url(), {}, "{}"}));
        ASSERT_TRUE(poster.wait_idle(std::chrono::seconds(10)));
    }
    // The waiting post's time-out started only when it was sent.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
    EXPECT_EQ(receiver.wait_requests(2).size(), 2u);
    const auto lines = webhook_log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("dropped"), std::string::npos) << lines[0];
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(lines[i].rfind("WARN Webhook POST to " + receiver.url("") + " failed: ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("timed out"), std::string::npos) << lines[i];
    }
}
