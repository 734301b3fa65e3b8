#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/provisioning_records.h"
#include "net/http_fetch.h"
#include "support/event_recorder_app.h"
#include "support/headless_process.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/update_packages.h"
#include "support/wait.h"
#include "update/installer.h"
#include "update/package.h"
#include "update/release.h"
#include "update/version.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::LoopbackHttpServer;
using testsupport::ScriptedReply;
using testsupport::TarEntry;

namespace {

constexpr const char* kEndpoint = "/updates/stable/linux/x86_64/0.9.6";

TEST(UpdateVersions, Precedence) {
    const char* ordered[] = {"0.9.5", "0.9.6-alpha", "0.9.6-alpha.1", "0.9.6-alpha.beta", "0.9.6-beta.2",
                             "0.9.6-beta.11", "0.9.6-rc.1", "0.9.6", "0.9.10", "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = update::Version::parse(ordered[i]), b = update::Version::parse(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i];
        EXPECT_LT(update::compare_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    }
    EXPECT_EQ(update::compare_versions(*update::Version::parse("1.0.0+build.7"), *update::Version::parse("1.0.0")), 0);
    for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.0-", "v1.0.0", "1.0.0-01", "", "../1.0.0"})
        EXPECT_FALSE(update::Version::parse(bad)) << bad;
}

TEST(UpdateDates, TextForm) {
    const std::pair<const char*, const char*> table[] = {
        {"2025-03-07T09:05:00Z", "2025-03-07 9:05:00.0 +00:00:00"},
        {"2025-03-07T19:05:09.250+02:30", "2025-03-07 19:05:09.25 +02:30:00"},
        {"0999-12-31T00:00:00.000000001-05:00", "0999-12-31 0:00:00.000000001 -05:00:00"},
        {"2025-03-07t09:05:00-00:00", "2025-03-07 9:05:00.0 +00:00:00"},
    };
    for (const auto& [rfc, text] : table) EXPECT_EQ(update::date_text(rfc), text) << rfc;
    for (const char* bad : {"2025-03-07", "2025-13-07T09:05:00Z", "2025-03-07T09:05:00", "2025-03-07T09:05:00.Z"})
        EXPECT_EQ(update::date_text(bad), std::nullopt) << bad;
}

// A scripted HTTPS update service and an install root of its own.
class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        net::trust_ca_file_for_tests(testsupport::test_ca_file());
        fs::create_directories(root() / "versions" / "0.9.6" / "bin");
        testsupport::write_file(root() / "versions" / "0.9.6" / "VERSION", "0.9.6\n");
        fs::create_directory_symlink("versions/0.9.6", root() / "current");
    }

    fs::path root() const { return dir_ / "install"; }
    update::UpdaterConfig config() const {
        update::UpdaterConfig c;
        c.base_url = service_.url("/updates");
        c.public_key = testsupport::test_signing_key().public_key;
        c.current_version = "0.9.6";
        c.arch = "x86_64";
        c.install_root = root();
        return c;
    }
    // Serves a package of these bytes under /pkg/<name> and answers the
    // endpoint with a release of `version` pointing at it.
    update::Release publish(const std::string& name, const std::string& bytes, const std::string& version = "1.0.0",
                            std::optional<std::string> signature = std::nullopt, ScriptedReply reply = {}) {
        const fs::path file = dir_ / name;
        testsupport::write_file(file, bytes);
        reply.body = bytes;
        service_.route("/pkg/" + name, reply);
        update::Release release{version, "notes", std::nullopt, service_.url("/pkg/" + name),
                                signature.value_or(testsupport::sign_file(file, testsupport::test_signing_key()))};
        service_.route(kEndpoint, ScriptedReply::json(200, json{{"version", version},
                                                                {"notes", "notes"},
                                                                {"pub_date", "2025-03-07T09:05:00Z"},
                                                                {"platforms",
                                                                 {{"linux-x86_64",
                                                                   {{"url", release.package_url},
                                                                    {"signature", release.signature}}}}}}
                                                               .dump()));
        return release;
    }
    std::string tarball(const std::vector<TarEntry>& entries, const std::string& name = "p.tar.gz") {
        testsupport::write_tarball(dir_ / name, entries);
        return testsupport::read_file(dir_ / name);
    }
    std::string current_target() const { return fs::read_symlink(root() / "current").string(); }
    bool staging_left() const {
        for (const auto& entry : fs::directory_iterator(root()))
            if (entry.path().filename().string().starts_with(".staging-")) return true;
        return false;
    }
    std::vector<std::string> phases(const testsupport::EventRecorderApp& app) {
        std::vector<std::string> out;
        for (const auto& [name, payload] : app.events()) out.push_back(name + " " + payload);
        return out;
    }

    testsupport::TempDir dir_;
    LoopbackHttpServer service_{LoopbackHttpServer::Options::shared_tls()};
};

TEST_F(Updater, VerificationFailuresInstallNothing) {
    const std::string good = tarball(testsupport::application_tree("1.0.0"));
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;
    const fs::path other = dir_ / "other";
    testsupport::write_file(other, "another file");
    testsupport::write_file(dir_ / "good", good);

    struct Case {
        const char* what;
        std::string bytes;
        std::string signature;
        std::string error;
    } cases[] = {
        {"flipped byte", flipped, testsupport::sign_file(dir_ / "good", testsupport::test_signing_key()),
         "signature verification failed: the signature does not match the package"},
        {"foreign key", good, testsupport::sign_file(dir_ / "good", testsupport::foreign_signing_key()),
         "signature verification failed: the package was signed with another key"},
        {"another file's signature", good, testsupport::sign_file(other, testsupport::test_signing_key()),
         "signature verification failed: the signature does not match the package"},
        {"no signature", good, "", "signature verification failed: malformed signature"},
    };
    for (const auto& c : cases) {
        testsupport::EventRecorderApp app;
        const auto release = publish("bad.tar.gz", c.bytes, "1.0.0", c.signature);
        auto installed = update::install_release(release, config(), app);
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.message(), c.error) << c.what;
        ASSERT_FALSE(app.events().empty());
        EXPECT_EQ(app.events().back().second, R"({"phase":"finished"})") << c.what;
        EXPECT_EQ(current_target(), "versions/0.9.6") << c.what;
        EXPECT_FALSE(fs::exists(root() / "versions" / "1.0.0")) << c.what;
        EXPECT_FALSE(staging_left()) << c.what;
    }
    // Without a configured key nothing verifies.
    testsupport::EventRecorderApp app;
    auto keyless = config();
    keyless.public_key.clear();
    EXPECT_EQ(update::install_release(publish("good.tar.gz", good), keyless, app).message(),
              "signature verification failed: no public key is configured");
}

TEST_F(Updater, HostileTarballsAreRefused) {
    using Kind = TarEntry::Kind;
    const std::pair<std::vector<TarEntry>, std::string> cases[] = {
        {{{"../evil", Kind::File, "x"}}, "package refused: entry '../evil' leaves the package's folder"},
        {{{"bin/../../evil", Kind::File, "x"}}, "package refused: entry 'bin/../../evil' leaves the package's folder"},
        {{{"/tmp/evil", Kind::File, "x"}}, "package refused: entry '/tmp/evil' leaves the package's folder"},
        {{{"bin", Kind::Symlink, "/usr/bin"}}, "package refused: entry 'bin' is a link"},
        {{{"VERSION", Kind::File, "1.0.0"}, {"copy", Kind::Hardlink, "VERSION"}},
         "package refused: entry 'copy' is a link"},
    };
    for (const auto& [entries, error] : cases) {
        const fs::path into = dir_ / "unpacked";
        fs::remove_all(into);
        fs::create_directory(into);
        testsupport::write_tarball(dir_ / "hostile.tar.gz", entries);
        EXPECT_EQ(update::unpack_package(dir_ / "hostile.tar.gz", into, 1 << 20, 100).message(), error);
    }
    EXPECT_FALSE(fs::exists(dir_ / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/evil"));

    // Through the installer: refused after the signature passed, and nothing stays.
    testsupport::EventRecorderApp app;
    auto release = publish("hostile.tar.gz", tarball({{"../evil", Kind::File, "x"}}, "h.tar.gz"));
    EXPECT_EQ(update::install_release(release, config(), app).message(),
              "package refused: entry '../evil' leaves the package's folder");
    EXPECT_EQ(current_target(), "versions/0.9.6");
    EXPECT_FALSE(staging_left());

    // A tree announcing another version than it holds.
    release = publish("mislabelled.tar.gz", tarball(testsupport::application_tree("1.0.1"), "m.tar.gz"));
    EXPECT_EQ(update::install_release(release, config(), app).message(),
              "package refused: it holds version 1.0.1, not the announced 1.0.0");
}

// However small a package is packed, its count of entries is bounded like
// its size: each one is a file made, or at least a header read.
TEST_F(Updater, PackagesOfTooManyEntriesAreRefused) {
    const auto tree = testsupport::application_tree("1.0.0");
    testsupport::write_tarball(dir_ / "tree.tar.gz", tree);
    const std::pair<std::uint64_t, std::string> bounds[] = {
        {tree.size(), ""}, {tree.size() - 1, fmt::format("package refused: more than {} entries", tree.size() - 1)}};
    for (const auto& [bound, error] : bounds) {
        const fs::path into = dir_ / "unpacked";
        fs::remove_all(into);
        fs::create_directory(into);
        EXPECT_EQ(update::unpack_package(dir_ / "tree.tar.gz", into, 1 << 20, bound).message(), error) << bound;
    }

    // Through the installer with its own bound: folder entries named again
    // and again, cheap to make, still count.
    auto crowded = tree;
    const std::uint64_t cap = update::UpdaterConfig{}.max_package_entries;
    ASSERT_GE(cap, 1000u) << "room for an application tree";
    crowded.insert(crowded.end(), cap, TarEntry{"./", TarEntry::Kind::Folder, "", 0755});
    testsupport::EventRecorderApp app;
    EXPECT_EQ(update::install_release(publish("crowded.tar.gz", tarball(crowded, "c.tar.gz")), config(), app).message(),
              fmt::format("package refused: more than {} entries", cap));
    EXPECT_EQ(current_target(), "versions/0.9.6");
    EXPECT_FALSE(staging_left());
}

TEST_F(Updater, AGoodPackageSwitchesCurrentAndKeepsThePreviousVersion) {
    const auto release = publish("good.tar.gz", tarball(testsupport::application_tree("1.0.0")), "1.0.0",
                                 std::nullopt);
    testsupport::EventRecorderApp app;
    auto installed = update::install_release(release, config(), app);
    ASSERT_TRUE(installed) << installed.message();
    EXPECT_EQ(current_target(), "versions/1.0.0");
    EXPECT_TRUE(fs::exists(root() / "versions" / "0.9.6" / "VERSION"));
    EXPECT_EQ(testsupport::read_file(root() / "current" / "VERSION"), "1.0.0\n");
    EXPECT_TRUE(fs::exists(root() / "current" / "share" / "applications" / "com.zentavir.orlentic.desktop"));
    EXPECT_EQ(update::restart_program(*installed), root() / "current" / "bin" / "orlentic");
    EXPECT_FALSE(staging_left());

    // The legacy signature form verifies too.
    const std::string tree = tarball(testsupport::application_tree("1.0.2"), "legacy.tar.gz");
    const auto legacy = publish("legacy.tar.gz", tree, "1.0.2",
                                testsupport::sign_file(dir_ / "legacy.tar.gz", testsupport::test_signing_key(), true));
    ASSERT_TRUE(update::install_release(legacy, config(), app));
    EXPECT_EQ(current_target(), "versions/1.0.2");
}

TEST_F(Updater, OneInstallAtATime) {
    ScriptedReply slow;
    slow.pieces = {100};
    slow.chunk_pause = std::chrono::milliseconds(1500);
    const auto release = publish("slow.tar.gz", tarball(testsupport::application_tree("1.0.0")), "1.0.0",
                                 std::nullopt, slow);
    testsupport::EventRecorderApp first_app;
    std::optional<orl::Result<fs::path>> first;
    std::thread installing([&] { first = update::install_release(release, config(), first_app); });
    (void)testsupport::wait_until("the first install's progress", std::chrono::seconds(4), [&] { return !first_app.events().empty(); },
                                  std::chrono::milliseconds(20));
    ASSERT_FALSE(first_app.events().empty());
    testsupport::EventRecorderApp second_app;
    EXPECT_EQ(update::install_release(release, config(), second_app).message(), "update already in progress");
    EXPECT_TRUE(second_app.events().empty());
    installing.join();
    ASSERT_TRUE(first && *first) << (first ? first->message() : "");
}

// What an install killed while downloading leaves behind.
fs::path leave_interrupted_staging(const fs::path& root, const std::string& name) {
    const fs::path folder = root / name;
    fs::create_directories(folder / "tree" / "bin");
    testsupport::write_file(folder / "package.tar.gz", std::string(4096, 'x'));
    return folder;
}

TEST_F(Updater, StagingFoldersOfInterruptedInstallsAreRemovedButNotARunningOne) {
    const fs::path abandoned = leave_interrupted_staging(root(), ".staging-AbC123");
    ScriptedReply slow;
    slow.pieces = {100};
    slow.chunk_pause = std::chrono::milliseconds(1500);
    const auto release = publish("slow.tar.gz", tarball(testsupport::application_tree("1.0.0")), "1.0.0",
                                 std::nullopt, slow);
    testsupport::EventRecorderApp app;
    std::optional<orl::Result<fs::path>> installed;
    std::thread installing([&] { installed = update::install_release(release, config(), app); });
    (void)testsupport::wait_until("the install's progress", std::chrono::seconds(10), [&] { return !app.events().empty(); },
                                  std::chrono::milliseconds(20));
    ASSERT_FALSE(app.events().empty());
    EXPECT_FALSE(fs::exists(abandoned)) << "the next install removes what an interrupted one left";
    ASSERT_TRUE(staging_left()) << "the running install's own folder";
    update::remove_abandoned_staging(root());
    EXPECT_TRUE(staging_left()) << "a folder that a running install holds stays";
    installing.join();
    ASSERT_TRUE(installed && *installed) << (installed ? installed->message() : "");
    EXPECT_FALSE(staging_left());

    // With no install running, every staging folder is abandoned; nothing else goes.
    leave_interrupted_staging(root(), ".staging-x1y2z3");
    leave_interrupted_staging(root(), ".staging-QwErTy");
    update::remove_abandoned_staging(root());
    EXPECT_FALSE(staging_left());
    EXPECT_TRUE(fs::exists(root() / "versions" / "0.9.6" / "VERSION"));
    EXPECT_TRUE(fs::exists(root() / ".update.lock"));
    EXPECT_EQ(current_target(), "versions/1.0.0");
}

TEST_F(Updater, AnInstallThatIsNotPerUserIsRefused) {
    auto c = config();
    c.install_root.reset();
    testsupport::EventRecorderApp app;
    const auto release = publish("good.tar.gz", "x");
    EXPECT_TRUE(update::install_release(release, c, app).message().starts_with(
        "cannot install the update: the program does not run from a per-user installation"));
    c.install_root = dir_ / "missing";
    EXPECT_TRUE(update::install_release(release, c, app).message().ends_with(
        "is not writable (a system-wide installation is updated by its package manager)"));
    EXPECT_TRUE(app.events().empty());
}

// The commands through the headless host.
class UpdaterHost : public Updater {
protected:
    testsupport::HeadlessProcess& host(std::vector<std::string> extra = {},
                                       std::optional<std::filesystem::path> install_root = std::nullopt) {
        std::vector<std::string> args = {"--ca-file", testsupport::test_ca_file(), "--update-url",
                                         service_.url("/updates"), "--update-pubkey",
                                         testsupport::test_signing_key().public_key, "--install-root",
                                         install_root.value_or(root()).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        host_.emplace(testsupport::HeadlessProcess::Options{
            home_.path(), args, {{"ORLENTIC_TEST_RESTART_MARKER", (dir_ / "restarted").string()}}});
        return *host_;
    }
    std::vector<std::string> progress_events() {
        std::vector<std::string> out;
        while (auto payload = host_->wait_event_text("updater:progress", std::chrono::milliseconds(200)))
            out.push_back(*payload);
        return out;
    }

    testsupport::TempDir home_;
    std::optional<testsupport::HeadlessProcess> host_;
};

TEST_F(UpdaterHost, ChannelAndCheck) {
    auto& h = host();
    EXPECT_EQ(h.request("updater_set_channel", {{"channel", "Stable"}})["err"], "invalid channel: Stable");
    EXPECT_EQ(h.request("set_setting", {{"key", "update.channel"}, {"value", "\"beta\""}})["ok"], nullptr);
    EXPECT_EQ(h.request("updater_get_channel")["ok"], "stable");
    EXPECT_EQ(h.request("updater_set_channel", {{"channel", "alpha"}})["ok"], nullptr);
    EXPECT_EQ(h.request("updater_get_channel")["ok"], "alpha");

    service_.route("/updates/alpha/linux/x86_64/0.9.6", [] {
        ScriptedReply none;
        none.status = 204;
        return none;
    }());
    service_.route("/updates/alpha/meta.json", ScriptedReply::json(200, R"({"min_version":"0.9.0"})"));
    EXPECT_EQ(h.request_raw("updater_check"),
              R"({"id":6,"ok":{"available":false,"version":null,"current_version":"0.9.6","notes":null,)"
              R"("date":null,"critical":false,"min_version":"0.9.0","channel":"alpha","installable":true}})");
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/updates/alpha/linux/x86_64/0.9.6");
    EXPECT_EQ(requests[1].target, "/updates/alpha/meta.json");

    ASSERT_TRUE(h.request("updater_set_channel", {{"channel", "stable"}}).contains("ok"));
    publish("good.tar.gz", "x");
    service_.route("/updates/stable/meta.json", ScriptedReply::json(200, R"({"critical":null,"min_version":"0.9.0"})"));
    const json info = h.request("updater_check")["ok"];
    EXPECT_EQ(info["available"], true);
    EXPECT_EQ(info["version"], "1.0.0");
    EXPECT_EQ(info["notes"], "notes");
    EXPECT_EQ(info["date"], "2025-03-07 9:05:00.0 +00:00:00");
    EXPECT_EQ(info["critical"], false) << "an unreadable meta.json counts as none";
    EXPECT_EQ(info["min_version"], nullptr);

    // A version at or below the running one is no update.
    publish("old.tar.gz", "x", "0.9.6");
    EXPECT_EQ(h.request("updater_check")["ok"]["available"], false);
    EXPECT_EQ(h.request("updater_install")["err"], "no update available");

    service_.route(kEndpoint, ScriptedReply::json(404, "{}"));
    const std::size_t before = service_.requests().size();
    EXPECT_EQ(h.request("updater_check")["err"], "Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(service_.requests().size(), before + 1) << "meta.json is not asked for";
    EXPECT_TRUE(progress_events().empty());
}

TEST_F(UpdaterHost, WithoutAReleaseKeyNothingIsAskedAndTheLogSaysSoOnce) {
    publish("good.tar.gz", "x");
    host_.emplace(testsupport::HeadlessProcess::Options{
        home_.path(), {"--ca-file", testsupport::test_ca_file(), "--update-url", service_.url("/updates")}});
    for (int round = 0; round < 2; ++round) {
        const json info = host_->request("updater_check")["ok"];
        EXPECT_EQ(info["available"], false);
        EXPECT_EQ(info["critical"], false);
        EXPECT_EQ(host_->request("plugin:updater|check")["ok"], nullptr);
    }
    EXPECT_EQ(host_->request("updater_install")["err"], "no update available");
    EXPECT_TRUE(service_.requests().empty()) << "the update service was asked";
    const std::string log = host_->stderr_text();
    const std::string line = "no release key in this build: updates are not checked";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said more than once:\n" << log;
    const auto start = log.rfind('\n', log.find(line));
    const std::string whole = log.substr(start == std::string::npos ? 0 : start + 1, log.find(line) - start);
    EXPECT_NE(whole.find("INFO"), std::string::npos) << whole;
}

TEST_F(UpdaterHost, ACheckSaysWhetherThisInstallationCanInstall) {
    publish("good.tar.gz", "x");
    auto& h = host({}, dir_ / "not-there");
    const json info = h.request("updater_check")["ok"];
    EXPECT_EQ(info["available"], true);
    EXPECT_EQ(info["installable"], false);
}

TEST_F(UpdaterHost, AnEndpointWithoutHttpsIsRefused) {
    auto& h = host({"--update-url", "http://127.0.0.1:1/updates"});
    EXPECT_EQ(h.request("updater_check")["err"],
              "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST_F(UpdaterHost, DownloadProgress) {
    std::string bytes(1000, 'p');
    ScriptedReply pieces;
    pieces.pieces = {600};
    pieces.chunk_pause = std::chrono::milliseconds(300);
    publish("p.bin", bytes, "1.0.0", std::nullopt, pieces);
    auto& h = host();
    EXPECT_TRUE(h.request("updater_install")["err"].get<std::string>().starts_with("package refused: "));
    EXPECT_EQ(progress_events(),
              (std::vector<std::string>{R"({"phase":"started","total":1000})",
                                        R"({"downloaded":600,"phase":"downloading","total":1000})",
                                        R"({"downloaded":1000,"phase":"downloading","total":1000})",
                                        R"({"phase":"finished"})"}));

    pieces.content_length = false;
    publish("p.bin", bytes, "1.0.0", std::nullopt, pieces);
    EXPECT_TRUE(h.request("updater_install")["err"].get<std::string>().starts_with("package refused: "));
    EXPECT_EQ(progress_events(), (std::vector<std::string>{R"({"downloaded":600,"phase":"downloading","total":0})",
                                                           R"({"downloaded":1000,"phase":"downloading","total":0})",
                                                           R"({"phase":"finished"})"}));

    ScriptedReply refused;
    refused.status = 403;
    publish("p.bin", "forbidden", "1.0.0", std::nullopt, refused);
    EXPECT_EQ(h.request("updater_install")["err"], "Download request failed with status: 403");
    EXPECT_TRUE(progress_events().empty());

    ScriptedReply dropped;
    dropped.pieces = {600};
    dropped.drop = ScriptedReply::Drop::AfterFirstPiece;
    publish("p.bin", bytes, "1.0.0", std::nullopt, dropped);
    EXPECT_TRUE(h.request("updater_install")["err"].get<std::string>().starts_with("Download failed: "));
    const auto events = progress_events();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back(), R"({"phase":"finished"})");
    EXPECT_EQ(current_target(), "versions/0.9.6");
}

TEST_F(UpdaterHost, StartRemovesWhatAnInterruptedInstallLeft) {
    const fs::path abandoned = leave_interrupted_staging(root(), ".staging-k1LLed");
    auto& h = host();
    ASSERT_TRUE(h.request("updater_get_channel").contains("ok"));
    (void)testsupport::wait_until("the abandoned staging removed", std::chrono::seconds(10), [&] { return !fs::exists(abandoned); },
                                  std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_EQ(current_target(), "versions/0.9.6");
}

TEST_F(UpdaterHost, InstallSwitchesAndRestartsIntoTheNewVersion) {
    publish("good.tar.gz", tarball(testsupport::application_tree("1.0.0")));
    auto& h = host();
    h.send_raw(R"({"id":1,"cmd":"updater_install","args":{}})");
    // The process becomes the new version's program, which ends at once.
    EXPECT_EQ(h.finish(std::chrono::seconds(30)), 0);
    EXPECT_EQ(current_target(), "versions/1.0.0");
    EXPECT_EQ(testsupport::read_file(dir_ / "restarted"), "1.0.0 started\n");
}

}  // namespace
