#include <gtest/gtest.h>

#include "database/credential_store.h"
#include "database/settings.h"
#include "net/address_guard.h"
#include "net/http_fetch.h"
#include "provisioning/fetch.h"
#include "support/headless_process.h"
#include "support/loopback_http_server.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::LoopbackHttpServer;
using testsupport::ScriptedReply;

namespace {

constexpr const char* kDocument =
    R"({"version":"1.0","managed":true,"contacts":[{"id":"c1","name":"Ana"}],"managed_settings":{"audio.ec":true}})";

// The fetch inside the process, where a test can shorten its limits and
// resolve names without DNS.
class ProvisioningFetch : public testsupport::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        net::allow_loopback_port_for_tests(docs_.port());
        settings_.resolve = [](const std::string& host, std::uint16_t) -> orl::Result<std::vector<net::IpAddress>> {
            if (host == "public.example") return std::vector{net::IpAddress::v4(127, 0, 0, 1)};
            if (host == "intranet.example") return std::vector{net::IpAddress::v4(192, 168, 1, 10)};
            return orl::make_error("Name or service not known");
        };
    }
    orl::Result<api::ImportResult> fetch(const std::string& url) {
        return provisioning::fetch_provisioning_document(url, settings_, db(), nullptr, secrets_);
    }
    std::string port() const { return std::to_string(docs_.port()); }

    LoopbackHttpServer docs_;
    provisioning::FetchSettings settings_;
    database::InMemorySecretBackend secrets_;
};

TEST_F(ProvisioningFetch, ConnectsToTheAddressesTheGuardChecked) {
    docs_.route("/doc.json", ScriptedReply::json(200, kDocument));
    // No resolver outside the test knows this name: the request can only
    // reach the host through the pinned address.
    auto applied = fetch("http://public.example:" + port() + "/doc.json");
    ASSERT_TRUE(applied) << applied.message();
    EXPECT_EQ(applied->contacts_imported, 1u);
    ASSERT_EQ(docs_.requests().size(), 1u);
    EXPECT_EQ(docs_.requests()[0].headers.at("host"), "public.example:" + port());
}

TEST_F(ProvisioningFetch, RedirectsAreCheckedHopByHop) {
    docs_.route("/first", ScriptedReply::redirect("/doc.json", 301));
    docs_.route("/doc.json", ScriptedReply::json(200, kDocument));
    docs_.route("/to-intranet", ScriptedReply::redirect("http://intranet.example/doc.json"));
    docs_.route("/loop", ScriptedReply::redirect("/loop"));

    auto followed = fetch(docs_.url("/first"));
    ASSERT_TRUE(followed) << followed.message();
    EXPECT_EQ(followed->url, docs_.url("/first"));

    EXPECT_EQ(fetch(docs_.url("/to-intranet")).message(),
              "fetch failed: redirect refused: url host resolves to a blocked address");
    EXPECT_EQ(fetch(docs_.url("/loop")).message(), "fetch failed: too many redirects");
}

TEST_F(ProvisioningFetch, AStalledServerFailsAndNothingIsApplied) {
    settings_.limits.stall_time = std::chrono::seconds(1);
    ScriptedReply stalled = ScriptedReply::json(200, kDocument);
    // One byte, then nothing: curl averages the speed over its last few
    // seconds, and a larger first piece keeps it above the limit that long.
    stalled.pieces = {1};
    stalled.hold = ScriptedReply::Hold::AfterFirstPiece;
    docs_.route("/stall", stalled);
    auto applied = fetch(docs_.url("/stall"));
    ASSERT_FALSE(applied);
    EXPECT_TRUE(applied.message().starts_with("fetch failed: Operation too slow")) << applied.message();
    EXPECT_EQ(*database::settings::get_value("prov.config", db()), std::nullopt);
}

// The commands through the headless host, against a scripted HTTPS host.
class ProvisioningFetchHost : public ::testing::Test {
protected:
    json state() { return host_.request("provisioning_get_state")["ok"]; }

    testsupport::TempDir home_;
    LoopbackHttpServer docs_{LoopbackHttpServer::Options::shared_tls()};
    HeadlessProcess host_{{home_.path(),
                           {"--allow-loopback-port", std::to_string(docs_.port()), "--ca-file",
                            testsupport::test_ca_file()}}};
};

TEST_F(ProvisioningFetchHost, ADocumentIsFetchedAppliedAndSyncedAgain) {
    docs_.route("/doc.json", ScriptedReply::json(200, kDocument));
    const std::string url = " " + docs_.url("/doc.json") + " ";
    EXPECT_EQ(host_.request_raw("provisioning_import_url", {{"url", url}}),
              R"({"id":1,"ok":{"accountsImported":0,"contactsImported":1,"managed":true,"features":null,)"
              R"("source":"url","url":")" + url + R"("}})");
    const json applied = state();
    EXPECT_EQ(applied["url"], url);
    EXPECT_EQ(applied["managed"], true);
    EXPECT_EQ(applied["managedSettings"], json({{"audio.ec", true}}));
    EXPECT_EQ(host_.request("set_setting", {{"key", "audio.ec"}, {"value", "false"}})["err"],
              "setting 'audio.ec' is managed by provisioning");
    auto requests = docs_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/doc.json");
    EXPECT_EQ(requests[0].headers.count("user-agent"), 0u);

    const json synced = host_.request("provisioning_sync");
    EXPECT_EQ(synced["ok"]["url"], url) << synced.dump();
    EXPECT_EQ(docs_.requests().size(), 2u);
}

TEST_F(ProvisioningFetchHost, BadAnswersChangeNothing) {
    docs_.route("/doc.json", ScriptedReply::json(200, kDocument));
    ASSERT_TRUE(host_.request("provisioning_import_url", {{"url", docs_.url("/doc.json")}}).contains("ok"));
    const json before = state();

    ScriptedReply html;
    html.headers = {{"Content-Type", "text/html"}};
    html.body = "<html><body>admin_password: hunter2</body></html>";
    docs_.route("/html", html);
    docs_.route("/gone", ScriptedReply::json(404, "{}"));
    docs_.route("/elsewhere", ScriptedReply::redirect("https://127.0.0.1:1/doc.json", 302));
    ScriptedReply huge;
    huge.body = std::string(net::kMaxFetchBytes + 1, ' ');
    huge.content_length = false;
    docs_.route("/huge", huge);

    const std::string parse_error = host_.request("provisioning_import_url", {{"url", docs_.url("/html")}})["err"];
    EXPECT_TRUE(parse_error.starts_with("json parse: ")) << parse_error;
    EXPECT_EQ(parse_error.find("hunter2"), std::string::npos);
    EXPECT_EQ(host_.request("provisioning_import_url", {{"url", docs_.url("/gone")}})["err"],
              "fetch failed: HTTP status 404");
    EXPECT_EQ(host_.request("provisioning_import_url", {{"url", docs_.url("/elsewhere")}})["err"],
              "fetch failed: redirect refused: url host resolves to a blocked address");
    EXPECT_EQ(host_.request("provisioning_import_url", {{"url", docs_.url("/huge")}})["err"],
              "fetch failed: response body exceeds 16777216 bytes");
    EXPECT_EQ(host_.request("provisioning_import_url", {{"url", "ftp://example.com/doc.json"}})["err"],
              "scheme 'ftp' not allowed (use https)");
    EXPECT_EQ(state(), before);
    EXPECT_EQ(host_.stderr_text().find("hunter2"), std::string::npos);
}

TEST(ProvisioningFetchGuard, LoopbackIsRefusedWithoutTheTestAllowance) {
    testsupport::TempDir home;
    LoopbackHttpServer docs;
    docs.route("/doc.json", ScriptedReply::json(200, kDocument));
    HeadlessProcess host({home.path()});
    EXPECT_EQ(host.request("provisioning_import_url", {{"url", docs.url("/doc.json")}})["err"],
              "url host resolves to a blocked address");
    EXPECT_EQ(host.request("provisioning_sync")["err"], "no provisioning url configured");
    EXPECT_EQ(host.request("provisioning_get_state")["ok"]["hasConfig"], false);
    EXPECT_TRUE(docs.requests().empty());
}

}  // namespace
