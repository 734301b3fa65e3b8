#include <set>

#include <gtest/gtest.h>

#include "common/log.h"
#include "database/database.h"
#include "net/address_guard.h"
#include "net/outbound_url_guard.h"
#include "support/fake_stack.h"
#include "sip/webhook_events.h"
#include "support/headless_process.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

TEST(WebhookEvents, EachEventReachesTheReceiverWithTheHeaders) {
    testsupport::LoopbackHttpServer receiver;
    receiver.answer_all(testsupport::ScriptedReply::text(200, "ok"));
    net::allow_loopback_port_for_tests(receiver.port());
    testsupport::TempDir folder;
    auto store = database::Database::open_and_upgrade(folder.path() / "orlentic.db");
    ASSERT_TRUE(store) << store.message();
    sip::EngineOptions options;
    options.make_stack = [] { return std::make_unique<sipstack::FakeStack>(); };
    sip::Engine engine(nullptr, **store, options);
    sip::WebhookPoster poster;

    // Nothing configured: nothing is posted.
    sip::fire_webhook(engine, poster, "incoming", {{"name", nullptr}, {"number", "1001"}});
    ASSERT_TRUE(poster.wait_idle(std::chrono::seconds(5)));
    EXPECT_TRUE(receiver.wait_requests(1, std::chrono::milliseconds(200)).empty());

    auto config = sip::check_webhook_config(receiver.url("/calls"), sip::HeaderMap{{"X-Token", "t1"}});
    ASSERT_TRUE(config) << config.message();
    ASSERT_TRUE(sip::store_webhook_config(engine, config->url, config->headers));
    sip::fire_webhook(engine, poster, "incoming", {{"name", nullptr}, {"number", "1001"}});
    sip::fire_webhook(engine, poster, "answered", {{"number", "1001"}});
    sip::fire_webhook(engine, poster, "hangup", {{"number", "1001"}, {"direction", "inbound"}, {"duration", 7}});
    const auto requests = receiver.wait_requests(3);
    ASSERT_EQ(requests.size(), 3u);
    std::multiset<std::string> events;
    for (const auto& r : requests) {
        EXPECT_EQ(r.target, "/calls");
        EXPECT_EQ(r.headers.at("x-token"), "t1");
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        const auto doc = nlohmann::json::parse(r.body);
        events.insert(doc["event"].get<std::string>());
        if (doc["event"] == "hangup")
            EXPECT_EQ(r.body.substr(0, 74),
                      R"({"data":{"direction":"inbound","duration":7,"number":"1001"},"event":"hang)");
    }
    EXPECT_EQ(events, (std::multiset<std::string>{"answered", "hangup", "incoming"}));
}

TEST(WebhookEvents, ConfigCommandThroughTheHost) {
    testsupport::TempDir tmp;
    testsupport::LoopbackHttpServer receiver;
    testsupport::HeadlessProcess host({tmp.path(), {"--allow-loopback-port", std::to_string(receiver.port())}});
    EXPECT_EQ(host.request("set_webhook_config", {{"url", receiver.url("/x")}, {"headers", {{"X-A", "1"}}}})["ok"],
              nullptr);
    EXPECT_EQ(host.request("set_webhook_config", {{"url", "ftp://example.com/"}})["err"],
              "scheme 'ftp' not allowed (use https)");
    EXPECT_EQ(host.request("set_webhook_config", {{"url", "http://127.0.0.1:1/"}})["err"],
              "url host resolves to a blocked address");
    EXPECT_EQ(host.request("set_webhook_config", {{"headers", {{"Bad Name", "v"}}}})["err"],
              "invalid webhook header name: Bad Name");
    EXPECT_EQ(host.request("set_webhook_config", {{"url", nullptr}})["ok"], nullptr);
    EXPECT_EQ(host.request("set_webhook_config")["ok"], nullptr);
    EXPECT_EQ(host.finish(), 0);
}
