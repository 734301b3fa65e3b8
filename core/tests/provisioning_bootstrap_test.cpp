#include <fstream>

#include <gtest/gtest.h>

#include "database/credential_store.h"
#include "database/settings.h"
#include "net/address_guard.h"
#include "net/http_fetch.h"
#include "provisioning/bootstrap.h"
#include "support/event_recorder_app.h"
#include "support/headless_process.h"
#include "support/loopback_http_server.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::LoopbackHttpServer;
using testsupport::ScriptedReply;

namespace {

constexpr const char* kDocument = R"({"version":"1.0","contacts":[{"id":"b1","name":"Bia"}]})";

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(BootstrapSlug, Alphabet) {
    for (const char* slug : {"AB12CD34", "00000000", "ZZZZZZZZ", "0123456Y"}) EXPECT_TRUE(provisioning::is_valid_slug(slug)) << slug;
    for (const char* text : {"ab12cd34", "AB12CD3", "AB12CD345", "AB12CD3I", "AB12CD3L", "AB12CD3O", "AB12CD3U",
                             "AB12 D34", "AB12CD3\xc3\x89"})
        EXPECT_FALSE(provisioning::is_valid_slug(text)) << text;
}

TEST(BootstrapToken, FileThenLauncherName) {
    testsupport::TempDir dir;
    const fs::path token = dir / "bootstrap.token";
    const auto read = [&](const std::string& launcher) {
        return provisioning::read_bootstrap_token({dir.path(), fs::path(launcher)});
    };
    struct Case {
        std::optional<std::string> file;  // none: no token file
        std::string launcher;
        std::string expected;  // "slug@file", "slug@name", "none" or the error
    } cases[] = {
        {"\n \t\n  AB12CD34\r\n", "/opt/orlentic", "AB12CD34@file"},
        {"AB12CD34", "/opt/orlentic-ZZZZZZZZ", "AB12CD34@file"},
        {"ab12cd34\n", "/opt/orlentic-ZZZZZZZZ", "bootstrap.token does not contain a valid slug"},
        {"\xef\xbb\xbf" "AB12CD34\n", "/opt/orlentic", "bootstrap.token does not contain a valid slug"},
        {"junk\nAB12CD34\n", "/opt/orlentic", "bootstrap.token does not contain a valid slug"},
        {"AB12\xff\n", "/opt/orlentic", "read token file: stream did not contain valid UTF-8"},
        {" \n\r\n", "/home/u/orlentic-AB12CD34.AppImage", "AB12CD34@name"},
        {std::nullopt, "/home/u/orlentic-AB12CD34", "AB12CD34@name"},
        {std::nullopt, "/home/u/orlentic-AB12CD34.tar.gz", "none"},
        {std::nullopt, "/home/u/orlentic-ab12cd34.AppImage", "none"},
        {std::nullopt, "/home/u/orlentic-AB12CD34 (1).AppImage", "none"},
        {std::nullopt, "/home/u/orlentic", "none"},
    };
    for (const auto& c : cases) {
        fs::remove(token);
        if (c.file) write_file(token, *c.file);
        auto found = read(c.launcher);
        std::string got;
        if (!found) got = found.message();
        else if (!*found) got = "none";
        else got = (*found)->slug + ((*found)->file ? "@file" : "@name");
        EXPECT_EQ(got, c.expected) << c.launcher << " / " << c.file.value_or("(no file)");
    }
    fs::remove(token);
    EXPECT_EQ(provisioning::read_bootstrap_token({dir.path(), orl::make_error("gone")}).message(), "current_exe: gone");
    EXPECT_EQ(provisioning::launcher_path().value().filename(), "core_tests");
}

// The task inside the process, against scripted HTTPS services.
class BootstrapTask : public testsupport::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        net::trust_ca_file_for_tests(testsupport::test_ca_file());
        net::allow_loopback_port_for_tests(docs_.port());
        settings_.service_base_url = service_.url("");
        docs_.route("/doc.json", ScriptedReply::json(200, kDocument));
    }
    void slug_reply(const std::string& body, int status = 200) {
        service_.route("/r/v1/AB12CD34", ScriptedReply::json(status, body));
    }
    std::vector<std::pair<std::string, std::string>> run() {
        testsupport::EventRecorderApp app;
        provisioning::run_bootstrap_provisioning(app, {dir_.path(), fs::path("/opt/orlentic")}, settings_, db(),
                                                 nullptr, secrets_);
        return app.events();
    }
    fs::path token() const { return dir_ / "bootstrap.token"; }

    LoopbackHttpServer service_{LoopbackHttpServer::Options::shared_tls()};
    LoopbackHttpServer docs_{LoopbackHttpServer::Options::shared_tls()};
    provisioning::BootstrapSettings settings_;
    database::InMemorySecretBackend secrets_;
};

TEST_F(BootstrapTask, FailuresAreReportedAndKeepTheToken) {
    using Events = std::vector<std::pair<std::string, std::string>>;
    const std::string doc = docs_.url("/doc.json");
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { slug_reply("{}", 404); }, "slug lookup status 404 Not Found"},
        {[&] { slug_reply("<html>"); }, "slug lookup body: "},
        {[&] { slug_reply(R"({"brand":"orlentic"})"); }, "slug response missing provisioning_url"},
        {[&] { slug_reply(json{{"provisioning_url", doc}}.dump()); }, "slug response missing brand"},
        {[&] { slug_reply(json{{"provisioning_url", doc}, {"brand", "ORLENTIC"}}.dump()); },
         "slug brand 'ORLENTIC' does not match installer brand 'orlentic'"},
        {[&] { slug_reply(json{{"provisioning_url", "https://10.0.0.8/doc.json"}, {"brand", "orlentic"}}.dump()); },
         "url host resolves to a blocked address"},
    };
    write_file(token(), "AB12CD34\n");
    for (const auto& [script, text] : cases) {
        script();
        const Events events = run();
        ASSERT_EQ(events.size(), 1u) << text;
        EXPECT_EQ(events[0].first, "provision:failed");
        const std::string payload = json::parse(events[0].second).get<std::string>();
        if (text.ends_with(": ")) EXPECT_TRUE(payload.starts_with(text)) << payload;
        else EXPECT_EQ(payload, text);
        EXPECT_TRUE(fs::exists(token())) << text;
    }
    EXPECT_EQ(*database::settings::get_value("prov.config", db()), std::nullopt);

    // A lookup that has not ended within its bound.
    settings_.lookup_timeout = std::chrono::milliseconds(500);
    ScriptedReply slow = ScriptedReply::json(200, R"({"brand":"orlentic"})");
    slow.pieces = {2};
    slow.hold = ScriptedReply::Hold::AfterFirstPiece;
    service_.route("/r/v1/AB12CD34", slow);
    const Events events = run();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(json::parse(events[0].second).get<std::string>().starts_with("slug lookup: ")) << events[0].second;
}

TEST_F(BootstrapTask, NoTokenNoRequest) {
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(service_.requests().empty());
}

// The task as the program starts it, through the headless host.
TEST(BootstrapHost, AppliesTheDocumentAndRemovesTheTokenFirst) {
    testsupport::TempDir home;
    const fs::path data = home / "com.zentavir.orlentic";
    fs::create_directories(data);
    write_file(data / "bootstrap.token", "\n\n  AB12CD34\r\n");
    LoopbackHttpServer service(LoopbackHttpServer::Options::shared_tls());
    LoopbackHttpServer docs(LoopbackHttpServer::Options::shared_tls());
    docs.route("/doc.json", ScriptedReply::json(200, kDocument));
    service.route("/r/v1/AB12CD34",
                  ScriptedReply::json(200, json{{"provisioning_url", docs.url("/doc.json")}, {"brand", "orlentic"}}
                                               .dump()));
    const std::vector<std::string> args = {"--allow-loopback-port", std::to_string(docs.port()), "--ca-file",
                                           testsupport::test_ca_file(), "--provisioning-service", service.url("")};
    {
        testsupport::HeadlessProcess host({home.path(), args});
        const auto applied = host.wait_event_text("provision:applied");
        ASSERT_TRUE(applied) << host.stderr_text();
        EXPECT_FALSE(fs::exists(data / "bootstrap.token")) << "gone by the time the event is sent";
        EXPECT_EQ(*applied, R"({"accountsImported":0,"contactsImported":1,"managed":false,"features":null,)"
                            R"("source":"url","url":")" + docs.url("/doc.json") + R"("})");
        EXPECT_EQ(host.request("provisioning_get_state")["ok"]["url"], docs.url("/doc.json"));
        EXPECT_EQ(host.finish(), 0);
    }
    // Once a document is stored the task does nothing, token or not.
    write_file(data / "bootstrap.token", "AB12CD34\n");
    testsupport::HeadlessProcess host({home.path(), args});
    EXPECT_FALSE(host.wait_event("provision:applied", std::chrono::milliseconds(1500)));
    EXPECT_FALSE(host.wait_event("provision:failed", std::chrono::milliseconds(100)));
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_TRUE(fs::exists(data / "bootstrap.token"));
}

}  // namespace
