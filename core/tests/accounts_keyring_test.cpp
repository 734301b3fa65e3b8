// Accounts and the app-lock PIN through the headless host, with the real
// Secret Service of the session (or, for the failure paths, with a session
// bus that is not there).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/credential_store.h"
#include "support/headless_process.h"
#include "support/raw_sqlite.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::TempDir;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

const json kOk = nullptr;

json account(const std::string& id, std::optional<std::string> password) {
    json a = {{"id", id},         {"displayName", "Desk"}, {"sipUser", "1001"},       {"sipDomain", "10.0.0.5"},
              {"transport", "UDP"}, {"port", 5060},        {"registerOnStart", true}};
    if (password) a["sipPassword"] = *password;
    return {{"account", a}};
}

std::filesystem::path app_dir(const TempDir& home) { return home.path() / "com.zentavir.orlentic"; }

// Every byte the store keeps on disk: the database, its write-ahead log and
// its shared-memory index.
std::string store_bytes(const TempDir& home) {
    std::string all;
    for (const auto& file : std::filesystem::directory_iterator(app_dir(home))) {
        if (!file.path().filename().string().starts_with("orlentic.db")) continue;
        std::ifstream in(file.path(), std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

std::map<std::string, std::string> without_session_bus(const TempDir& home) {
    return {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-such-bus").string()}};
}

TEST(AccountsKeyring, APasswordIsKeptInTheSecretServiceAndNowhereInTheStore) {
    REQUIRE_SECRET_SERVICE();
    TempDir home;
    HeadlessProcess host({home.path()});
    const std::string id = testsupport::unique_user("desk-account");
    const std::string password = "Zq9-" + id + "-pass";

    ASSERT_EQ(host.request("save_account", account(id, password))["ok"], kOk);
    EXPECT_EQ(testsupport::secret_tool_lookup(id), password);

    const json listed = host.request("get_accounts");
    ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["ok"][0]["hasPassword"], true);
    EXPECT_THAT(listed.dump(), Not(HasSubstr(password)));
    EXPECT_EQ(host.request("get_account_password", {{"id", id}})["ok"], true);
    EXPECT_THAT(store_bytes(home), Not(HasSubstr(password)));

    // Saving again without a password keeps it.
    ASSERT_EQ(host.request("save_account", account(id, std::nullopt))["ok"], kOk);
    EXPECT_EQ(testsupport::secret_tool_lookup(id), password);

    ASSERT_EQ(host.request("delete_account", {{"id", id}})["ok"], kOk);
    EXPECT_EQ(testsupport::secret_tool_lookup(id), std::nullopt);
    EXPECT_EQ(host.request("get_account_password", {{"id", id}})["err"], "password not found");
    EXPECT_EQ(host.finish(), 0);
    EXPECT_THAT(store_bytes(home), Not(HasSubstr(password)));
}

// The real PIN entry, which the browser tests' PIN locks use too: CTest
// lets one of them at a time hold it.
TEST(AccountsKeyring, PinCycleThroughTheHost) {
    REQUIRE_SECRET_SERVICE();
    TempDir home;
    HeadlessProcess host({home.path()});
    (void)host.request("pin_clear", {{"current", "2580"}});  // a leftover of an interrupted run
    EXPECT_EQ(host.request("pin_is_set")["ok"], false);
    EXPECT_EQ(host.request("pin_verify", {{"pin", "2580"}})["ok"], false);

    EXPECT_EQ(host.request("pin_set", {{"pin", "   "}})["err"], "pin vazio");
    EXPECT_EQ(host.request("pin_set", {{"pin", "258"}})["err"], "pin deve ter entre 4 e 32 caracteres");
    ASSERT_EQ(host.request("pin_set", {{"pin", " 2580\t"}})["ok"], kOk);
    const auto stored = testsupport::secret_tool_lookup("__app_lock_pin__");
    ASSERT_TRUE(stored);
    EXPECT_THAT(*stored, MatchesRegex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})"));
    EXPECT_EQ(host.request("pin_is_set")["ok"], true);
    EXPECT_EQ(host.request("pin_verify", {{"pin", "2580"}})["ok"], true);
    EXPECT_EQ(host.request("pin_verify", {{"pin", "0852"}})["ok"], false);

    EXPECT_EQ(host.request("pin_change", {{"current", "0000"}, {"next", "1357"}})["err"], "pin atual incorreto");
    ASSERT_EQ(host.request("pin_change", {{"current", "2580"}, {"next", "1357"}})["ok"], kOk);
    EXPECT_EQ(host.request("pin_clear", {{"current", "2580"}})["err"], "pin atual incorreto");
    ASSERT_EQ(host.request("pin_clear", {{"current", "1357"}})["ok"], kOk);
    EXPECT_EQ(host.request("pin_is_set")["ok"], false);
    EXPECT_EQ(testsupport::secret_tool_lookup("__app_lock_pin__"), std::nullopt);
    EXPECT_EQ(host.finish(), 0);
    EXPECT_THAT(host.stderr_text(), HasSubstr("[INFO dorvani_lib::commands::security] app lock pin cleared"));
    EXPECT_THAT(host.stderr_text(), Not(HasSubstr("$argon2id$")));
}

TEST(AccountsKeyring, WithoutASessionBusAccountsStillWorkAndPasswordsAreRefused) {
    TempDir home;
    HeadlessProcess host({home.path(), {}, without_session_bus(home)});
    const std::string unavailable = "Couldn't access platform secure storage: ";

    const json saved = host.request("save_account", account("acc-1", "pw"));
    EXPECT_THAT(saved["err"].get<std::string>(), StartsWith("keyring store: " + unavailable)) << saved.dump();
    const json listed = host.request("get_accounts");
    ASSERT_EQ(listed["ok"].size(), 1u) << "the row is written: " << listed.dump();
    EXPECT_EQ(listed["ok"][0]["hasPassword"], false);
    EXPECT_EQ(host.request("get_account_password", {{"id", "acc-1"}})["err"], "password not found");
    EXPECT_EQ(host.request("delete_account", {{"id", "acc-1"}})["ok"], kOk);

    EXPECT_THAT(host.request("pin_set", {{"pin", "1234"}})["err"].get<std::string>(),
                StartsWith("keyring store: " + unavailable));
    EXPECT_EQ(host.request("pin_is_set")["ok"], false);
    EXPECT_EQ(host.request("pin_verify", {{"pin", "1234"}})["ok"], false);
    EXPECT_EQ(host.request("pin_clear", {{"current", "1234"}})["err"], "pin atual incorreto");
    EXPECT_EQ(host.finish(), 0);
}

// A file of an earlier version, with passwords in the accounts table.
void write_legacy_store(const TempDir& home, const std::string& moved_id, const std::string& kept_id) {
    std::filesystem::create_directories(app_dir(home));
    testsupport::RawSqlite raw(app_dir(home) / "orlentic.db");
    raw.exec(R"(
        CREATE TABLE accounts (
          id TEXT PRIMARY KEY, display_name TEXT, sip_user TEXT NOT NULL, sip_domain TEXT NOT NULL,
          sip_password TEXT, auth_user TEXT, outbound_proxy TEXT, transport TEXT DEFAULT 'UDP',
          port INTEGER DEFAULT 5060, is_active INTEGER DEFAULT 1, is_default INTEGER DEFAULT 0,
          register_on_start INTEGER DEFAULT 1, register_interval INTEGER DEFAULT 300,
          created_at TEXT DEFAULT (datetime('now')), updated_at TEXT DEFAULT (datetime('now')));)");
    raw.exec("INSERT INTO accounts (id, display_name, sip_user, sip_domain, sip_password, created_at) VALUES ('" +
             moved_id + "', 'Old', '1001', 'pbx', 'legacy-secret-one', '2024-01-01'), ('" + kept_id +
             "', 'Old 2', '1002', 'pbx', 'legacy-secret-two', '2024-01-02')");
}

TEST(AccountsKeyring, LegacyPasswordsStayInTheTableUntilAStartThatCanStoreThem) {
    TempDir home;
    write_legacy_store(home, "legacy-a", "legacy-b");
    {
        HeadlessProcess host({home.path(), {}, without_session_bus(home)});
        EXPECT_EQ(host.request("get_accounts")["ok"].size(), 2u);
        EXPECT_EQ(host.finish(), 0);
    }
    testsupport::RawSqlite raw(app_dir(home) / "orlentic.db");
    EXPECT_EQ(raw.rows("SELECT sip_password FROM accounts ORDER BY id")[0][0], "legacy-secret-one");
}

TEST(AccountsKeyring, LegacyPasswordsMoveIntoTheSecretServiceWithoutReplacingStoredOnes) {
    REQUIRE_SECRET_SERVICE();
    TempDir home;
    const std::string moved = testsupport::unique_user("legacy-moved");
    const std::string kept = testsupport::unique_user("legacy-kept");
    write_legacy_store(home, moved, kept);
    ASSERT_TRUE(database::store_secret(kept, "newer-secret"));
    {
        HeadlessProcess host({home.path()});
        const json listed = host.request("get_accounts");
        ASSERT_EQ(listed["ok"].size(), 2u) << listed.dump();
        EXPECT_EQ(listed["ok"][0]["hasPassword"], true);
        EXPECT_EQ(listed["ok"][1]["hasPassword"], true);
        EXPECT_EQ(host.finish(), 0);
    }
    EXPECT_EQ(testsupport::secret_tool_lookup(moved), "legacy-secret-one");
    EXPECT_EQ(testsupport::secret_tool_lookup(kept), "newer-secret");
    EXPECT_THAT(store_bytes(home), Not(HasSubstr("legacy-secret")));

    auto entry = database::CredentialEntry::open(moved);
    ASSERT_TRUE(entry && entry->delete_credential());
    entry = database::CredentialEntry::open(kept);
    ASSERT_TRUE(entry && entry->delete_credential());
}

// A provisioned fleet: the list of 500 accounts says which have a password
// from one search of the keyring, and the apply that replaces them takes
// their passwords away again.
TEST(AccountsKeyring, FiveHundredProvisionedAccountsAreListedWithTheirPasswordFlags) {
    REQUIRE_SECRET_SERVICE();
    TempDir home;
    HeadlessProcess host({home.path()});
    const std::string prefix = testsupport::unique_user("fleet") + "-";
    json accounts = json::array();
    for (int i = 0; i < 500; ++i) {
        json a = {{"id", prefix + std::to_string(i)}, {"sip_user", std::to_string(2000 + i)},
                  {"sip_domain", "10.0.0.5"}};
        if (i % 2 == 0) a["sip_password"] = "pw-" + std::to_string(i);
        accounts.push_back(a);
    }
    const json imported =
        host.request("provisioning_import_content", {{"content", json{{"accounts", accounts}}.dump()}},
                     std::chrono::seconds(120));
    ASSERT_EQ(imported["ok"]["accountsImported"], 500) << imported.dump().substr(0, 400);

    const json listed = host.request("get_accounts");
    ASSERT_EQ(listed["ok"].size(), 500u) << listed.dump().substr(0, 400);
    std::size_t with_password = 0;
    for (const auto& record : listed["ok"]) {
        const int index = std::stoi(record["id"].get<std::string>().substr(prefix.size()));
        EXPECT_EQ(record["hasPassword"], index % 2 == 0) << record["id"];
        with_password += record["hasPassword"].get<bool>();
    }
    EXPECT_EQ(with_password, 250u);
    EXPECT_EQ(testsupport::secret_tool_lookup(prefix + "498"), "pw-498");

    ASSERT_EQ(host.request("provisioning_import_content", {{"content", R"({"accounts":[]})"}})["ok"]["accountsImported"], 0);
    EXPECT_EQ(testsupport::secret_tool_lookup(prefix + "498"), std::nullopt);
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
