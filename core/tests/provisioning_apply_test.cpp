/*
 * Applies provisioning documents to a fixture database and reads back the settings, accounts,
 * contacts, secrets and logged warnings. Text enters through apply_provisioning once parsed, or
 * through import_content when the parsing itself is under test. Some bad parts are skipped with a
 * warning while the rest is applied; others refuse the document before anything is written. The
 * later tests run applies on two threads, where HeldBackend stops one inside a password write so
 * that the overlap does not depend on timing. Passwords go to an in-memory backend except in the
 * test that needs the session's Secret Service.
 */
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/provisioning_records.h"
#include "common/log.h"
#include "database/accounts.h"
#include "database/blf_entries.h"
#include "database/contacts.h"
#include "database/credential_store.h"
#include "database/managed_settings.h"
#include "database/settings.h"
#include "provisioning/apply.h"
#include "provisioning/fetch.h"
#include "sip/settings_writer.h"
#include "support/secret_service.h"
#include "support/store_fixture.h"

using nlohmann::json;

namespace {

class ProvisioningApply : public testsupport::StoreTest {
protected:
    // The log buffer outlives a single test, so without clearing it warnings() would also return
    // lines from tests that ran earlier.
    void SetUp() override {
        StoreTest::SetUp();
        logs::init();
        logs::clear_log_buffer();
    }

    // The source label follows from the URL: "url" when one is given, "file" otherwise. Malformed
    // text would throw here in json::parse, so tests of bad JSON use import_content instead.
    orl::Result<api::ImportResult> apply(const std::string& text, std::optional<std::string> url = std::nullopt) {
        return provisioning::apply_provisioning(json::parse(text), url ? "url" : "file", url, db(), nullptr, secrets_);
    }
    // A failed read and an absent key both come back empty; the expectation records the failure so
    // that it cannot pass for an absent key.
    std::optional<std::string> setting(const char* key) {
        auto value = database::settings::get_value(key, db());
        EXPECT_TRUE(value) << value.message();
        return value ? *value : std::nullopt;
    }
    // Tests compare the full list in order, so an unexpected extra warning fails them too.
    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const auto& e : logs::snapshot_logs())
            if (e.level == "WARN") out.push_back(e.message);
        return out;
    }

    database::InMemorySecretBackend secrets_;
};

TEST_F(ProvisioningApply, ManagedSettingsAreWrittenAsTextAndPinned) {
    // Number text follows the JSON type: 3e1 is a float and becomes "30.0", 2.50 loses its last
    // zero, and the integer 30 stays "30". Strings are stored without quotes and with their
    // blanks.
    auto applied = apply(R"({"managed_settings":{"audio.ec":true,"net.keepalive":30,"prov.url":"x","ui.list":[1],
        "a.half":2.50,"a.exp":3e1,"a.zero":0.0,"a.neg":-3,"a.text":" keep "}})");
    ASSERT_TRUE(applied) << applied.message();
    const std::pair<const char*, std::optional<std::string>> table[] = {
        {"audio.ec", "true"}, {"net.keepalive", "30"}, {"a.half", "2.5"}, {"a.exp", "30.0"}, {"a.zero", "0.0"},
        {"a.neg", "-3"},      {"a.text", " keep "},   {"ui.list", std::nullopt},
    };
    // A key is pinned exactly when its value was stored, so the array under ui.list leaves neither
    // a row nor a pin.
    for (const auto& [key, text] : table) {
        EXPECT_EQ(setting(key), text) << key;
        EXPECT_EQ(database::is_setting_managed(key, db()), text.has_value()) << key;
    }
    EXPECT_EQ(setting("prov.url"), std::nullopt) << "no URL given, and the reserved key is not written";
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "provisioning: managed_settings ignored reserved key 'prov.url'",
                              "provisioning: managed_settings value for 'ui.list' has unsupported type"}));
}

// A managed value goes through the checks every other writer's goes through;
// a range moved whole is checked against the document's other end.
TEST_F(ProvisioningApply, ManagedRtpPortsPassTheChecksEveryWriterPasses) {
    // lowest and highest are the stored values expected after the document is applied; refusals
    // counts the warnings about RTP ports.
    struct Case {
        const char* document;
        std::optional<std::string> lowest, highest;
        std::size_t refusals;
    };
    // The cases share one database, so their order matters. 20000 to 10000 is inverted and both
    // ends are refused. 30000 lies above the stored maximum of 20000 but passes because the same
    // document moves the maximum to 30010. The fourth case is checked against that stored 30000.
    // In the last, "x" is refused, so 50000 meets the stored 40000 and is refused as well.
    const Case cases[] = {
        {R"({"managed_settings":{"net.rtpMin":80}})", "10000", "20000", 1},
        {R"({"managed_settings":{"net.rtpMin":20000,"net.rtpMax":10000}})", "10000", "20000", 2},
        {R"({"managed_settings":{"net.rtpMin":"30000","net.rtpMax":30010}})", "30000", "30010", 0},
        {R"({"managed_settings":{"net.rtpMax":40000}})", "30000", "40000", 0},
        // An end refused leaves the other to be checked against what stays stored.
        {R"({"managed_settings":{"net.rtpMin":50000,"net.rtpMax":"x"}})", "30000", "40000", 2},
    };
    // Both ends are stored first, so that a document naming one end has a known other end to be
    // checked against.
    for (const char* key : {"net.rtpMin", "net.rtpMax"})
        ASSERT_TRUE(database::settings::set_value(key, key == std::string("net.rtpMin") ? "10000" : "20000", db()));
    for (const auto& c : cases) {
        // Without this the refusals of earlier cases would be counted again.
        logs::clear_log_buffer();
        auto applied = apply(c.document);
        ASSERT_TRUE(applied) << applied.message();
        EXPECT_EQ(setting("net.rtpMin"), c.lowest) << c.document;
        EXPECT_EQ(setting("net.rtpMax"), c.highest) << c.document;
        std::size_t refusals = 0;
        for (const auto& warning : warnings())
            if (warning.find("refused: RTP port") != std::string::npos) ++refusals;
        EXPECT_EQ(refusals, c.refusals) << c.document;
    }
}

// A pin on a value the document could not store would hold the key to what
// it never set, and nobody could mend it; the other pins stay.
TEST_F(ProvisioningApply, AValueRefusedIsNotPinned) {
    auto applied = apply(R"({"managed_settings":{"audio.ec":true,"net.rtpMin":80},"features":{"x":1}})");
    ASSERT_TRUE(applied) << applied.message();
    EXPECT_TRUE(database::is_setting_managed("audio.ec", db()));
    EXPECT_FALSE(database::is_setting_managed("net.rtpMin", db()));
    // The refused key is also left out of the stored document, which then lists only values that
    // took effect.
    EXPECT_EQ(setting("prov.config"), R"({"features":{"x":1},"managed_settings":{"audio.ec":true}})");
    // With no pin on the key, a write of user origin is accepted. The value is JSON text, so its
    // quotes are stored with it.
    EXPECT_TRUE(sip::write_setting("net.rtpMin", "\"12000\"", sip::SettingOrigin::User, db(), nullptr));
    EXPECT_EQ(setting("net.rtpMin"), "\"12000\"");
}

TEST_F(ProvisioningApply, AccountItemsAsTheRulesReadThem) {
    // Six items go in and four come out: the first has no sip_domain and the last uses the
    // reserved id.
    auto applied = apply(R"({"accounts":[
        {"sip_user":"skipped","id":"a0"},
        {"id":"a1","sip_user":"1001","sip_domain":"pbx.example","port":4294967297,"srtp_mode":" optional "},
        {"id":"a2","sip_user":"1002","sip_domain":"pbx.example","port":5080.0,"srtp_mode":"Optional",
         "transport":"tls","display_name":"","register_on_start":false,"auth_user":""},
        {"id":"a3","sip_user":"1003","sip_domain":"pbx.example","port":-1,"srtp_mode":1,"is_default":true},
        {"id":"a4","sip_user":"1004","sip_domain":"pbx.example","port":9223372036854775808},
        {"id":"__prov_admin_hash__","sip_user":"1005","sip_domain":"pbx.example","sip_password":"x"}]})");
    ASSERT_TRUE(applied) << applied.message();
    EXPECT_EQ(applied->accounts_imported, 4u);
    auto rows = database::list_accounts(db());
    ASSERT_TRUE(rows) << rows.message();
    ASSERT_EQ(rows->size(), 4u);
    std::map<std::string, database::AccountRow> by_id;
    for (const auto& row : *rows) by_id[row.id] = row;

    const auto& a1 = by_id.at("a1");
    // The port keeps its low 32 bits: 4294967297 is 2^32 + 1 and becomes 1.
    EXPECT_EQ(a1.port, 1);
    // Blanks around the mode are dropped, but case counts: "Optional" in the next account falls
    // back to "disabled".
    EXPECT_EQ(a1.srtp_mode, "optional");
    EXPECT_EQ(a1.display_name, "1001");
    EXPECT_EQ(a1.transport, "UDP");
    // Without an is_default key, the position in the document decides, and skipped items still
    // take up a position. Account a3 is default because it says so itself.
    EXPECT_FALSE(a1.is_default) << "index 1: the skipped item held index 0";
    EXPECT_TRUE(a1.register_on_start);
    EXPECT_EQ(a1.auth_user, std::nullopt);
    EXPECT_TRUE(a1.is_active);
    EXPECT_EQ(a1.register_interval, 300);

    const auto& a2 = by_id.at("a2");
    // 5080.0 is a float in JSON, not an integer, so the port falls back to 5060.
    EXPECT_EQ(a2.port, 5060);
    EXPECT_EQ(a2.srtp_mode, "disabled");
    EXPECT_EQ(a2.transport, "tls");
    // The fallback to sip_user is for a missing display_name only; an empty one is kept, and so is
    // an empty auth_user.
    EXPECT_EQ(a2.display_name, "");
    EXPECT_FALSE(a2.register_on_start);
    EXPECT_EQ(a2.auth_user, "");

    // A negative integer is stored as given, while the number 1 as srtp_mode is not text and reads
    // as "disabled".
    EXPECT_EQ(by_id.at("a3").port, -1);
    EXPECT_EQ(by_id.at("a3").srtp_mode, "disabled");
    EXPECT_TRUE(by_id.at("a3").is_default);
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so the default
    // port is used.
    EXPECT_EQ(by_id.at("a4").port, 5060);
    // Account passwords are stored under the account's id, in the same key space as the admin
    // hash.
    EXPECT_EQ(secrets_.size(), 0u) << "the reserved id's password is not stored over the program's own secret";
    EXPECT_EQ(warnings(), (std::vector<std::string>{"provisioning: skipping account without sip_user/sip_domain",
                                                    "provisioning: skipping account with reserved id "
                                                    "'__prov_admin_hash__'"}));
}

TEST_F(ProvisioningApply, StoredDocumentHoldsNoSecretsAndTheResultKeepsItsOrder) {
    auto applied = apply(R"({"version":"1.2.7","managed":true,"admin_password":"  s3cret  ","features":{"dnd":false},
        "zeta":1,"accounts":[{"id":"p1","sip_user":"1","sip_domain":"d","sip_password":"pw1"}],
        "contacts":[{"name":"Ana","blf_enabled":"true"},{"name":""},{"id":"c2","name":"Bia","avatar":"a.png"}]})",
                         "  https://prov.example/doc.json ");
    ASSERT_TRUE(applied) << applied.message();
    // The contact with an empty name is not imported, hence two of three. The URL is reported with
    // its blanks.
    EXPECT_EQ(api::Codec<api::ImportResult>::encode(*applied).dump(),
              R"({"accountsImported":1,"contactsImported":2,"managed":true,"features":{"dnd":false},)"
              R"("source":"url","url":"  https://prov.example/doc.json "})");
    // nlohmann::json keeps object keys sorted, which makes this text predictable. Secrets are
    // blanked rather than removed, and the nameless contact stays in the document although it was
    // not imported.
    EXPECT_EQ(setting("prov.config"),
              R"({"accounts":[{"id":"p1","sip_domain":"d","sip_password":"","sip_user":"1"}],"admin_password":"",)"
              R"("contacts":[{"blf_enabled":"true","name":"Ana"},{"name":""},{"avatar":"a.png","id":"c2","name":"Bia"}],)"
              R"("features":{"dnd":false},"managed":true,"version":"1.2.7","zeta":1})");
    EXPECT_EQ(setting("prov.managed"), "true");
    EXPECT_EQ(setting("prov.url"), "  https://prov.example/doc.json ");
    EXPECT_TRUE(setting("prov.last_sync_at"));
    EXPECT_EQ(database::load_secret("p1", secrets_), "pw1");
    const auto admin = database::load_secret("__prov_admin_hash__", secrets_);
    ASSERT_TRUE(admin);
    EXPECT_TRUE(admin->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *admin;

    auto contacts = database::list_all_contacts(db());
    ASSERT_TRUE(contacts);
    ASSERT_EQ(contacts->size(), 2u);
    // The text "true" is not a JSON boolean, so the lamp stays off.
    EXPECT_FALSE((*contacts)[0].blf_enabled);
    EXPECT_EQ((*contacts)[0].source, "provisioned");
    EXPECT_TRUE((*contacts)[0].is_provisioned);
    EXPECT_EQ((*contacts)[1].avatar_url, "a.png");

    // The next document without an admin password or URL removes both.
    auto next = apply(R"({"admin_password":"   ","sync_interval_minutes":15})");
    ASSERT_TRUE(next) << next.message();
    // A password of blanks counts as none, so the hash left by the first document is deleted
    // rather than kept.
    EXPECT_FALSE(database::load_secret("__prov_admin_hash__", secrets_));
    EXPECT_EQ(setting("prov.url"), std::nullopt);
    // A missing managed key writes false; it does not leave the earlier true in place.
    EXPECT_EQ(setting("prov.managed"), "false");
    EXPECT_EQ(setting("prov.sync_interval_minutes"), "15");
    EXPECT_EQ(database::load_secret("p1", secrets_), "pw1") << "no accounts key: the accounts stay";
}

TEST_F(ProvisioningApply, VersionsAndDocumentsThatAreNotObjects) {
    // None of these begins with "1.", unlike the 1.0 and 1.2.7 that other tests here apply.
    for (const char* version : {"1", "2.0", "v1.0"}) {
        auto applied = apply(json{{"version", version}}.dump());
        ASSERT_FALSE(applied) << version;
        EXPECT_EQ(applied.message(), std::string("unsupported provisioning version: ") + version);
    }
    EXPECT_EQ(setting("prov.config"), std::nullopt) << "a refused version writes nothing";
    // A version that is a number is not refused, and an array or a bare number is applied as a
    // document that holds no accounts or contacts. Each replaces the stored config of the one
    // before.
    for (const char* text : {R"({"version":1})", "[1,2]", "42"}) {
        auto applied = apply(text);
        ASSERT_TRUE(applied) << text << ": " << applied.message();
        EXPECT_EQ(applied->accounts_imported + applied->contacts_imported, 0u);
        EXPECT_EQ(setting("prov.config"), json::parse(text).dump());
        EXPECT_EQ(setting("prov.managed"), "false");
    }
}

// An account that would be refused at every registration, or put a line of
// its own into a SIP header, refuses the document before anything changes.
TEST_F(ProvisioningApply, AnAccountWithALineBreakRefusesTheDocumentNamingIt) {
    // This row is stored beforehand to show that a refused document does not even begin to replace
    // the accounts.
    database::AccountRow kept{"kept", "Kept", "2000", "pbx", std::nullopt, std::nullopt, "UDP", 5060, true, true,
                              true, 300, "disabled"};
    ASSERT_TRUE(database::upsert_account(kept, db()));
    // The message names the account by its id, or by its index when it has none: index 1, as the
    // valid account "ok" comes first. A line break inside the id is shown escaped, which keeps the
    // message on one line.
    const struct {
        const char* account;
        const char* error;
    } cases[] = {
        {R"({"id":"a1","sip_user":"1001\r\nX-Injected: yes","sip_domain":"pbx"})",
         R"(provisioning: account "a1" has a line break in sip_user)"},
        {R"({"id":"a1","sip_user":"1001","sip_domain":"pbx\n"})",
         R"(provisioning: account "a1" has a line break in sip_domain)"},
        {R"({"sip_user":"1001","sip_domain":"pbx","auth_user":"a\rb"})",
         "provisioning: account at index 1 has a line break in auth_user"},
        {R"({"id":"a1","sip_user":"1001","sip_domain":"pbx","outbound_proxy":"sip:p\r\nX: y"})",
         R"(provisioning: account "a1" has a line break in outbound_proxy)"},
        {R"({"id":"a\nb","sip_user":"1001","sip_domain":"pbx"})",
         R"(provisioning: account "a\nb" has a line break in id)"},
        {R"({"id":"a1","sip_user":"1001","sip_domain":"pbx","display_name":"A\nB"})",
         R"(provisioning: account "a1" has a line break in display_name)"},
    };
    for (const auto& c : cases) {
        // A valid account stands before the bad one and a contact after it. If accounts were
        // written while they are being checked, "ok" would be left behind in the database.
        const std::string document = std::string(R"({"accounts":[{"id":"ok","sip_user":"1000","sip_domain":"pbx"},)") +
                                     c.account + R"(],"contacts":[{"name":"Ana"}]})";
        auto applied = apply(document);
        ASSERT_FALSE(applied) << c.account;
        EXPECT_EQ(applied.message(), c.error);
    }
    auto rows = database::list_accounts(db());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u) << "the stored accounts stay as they were";
    EXPECT_EQ(rows->front().id, "kept");
    EXPECT_EQ(setting("prov.config"), std::nullopt);
    EXPECT_TRUE(database::list_all_contacts(db())->empty());
}

TEST_F(ProvisioningApply, PasswordsOfAccountsThatBusyLampsKeepAreNotLost) {
    database::AccountRow row{"kept", "Kept", "2000", "pbx", std::nullopt, std::nullopt, "UDP", 5060, true, true,
                             true, 300, "disabled"};
    ASSERT_TRUE(database::upsert_account(row, db()));
    ASSERT_TRUE(database::store_secret("kept", "old-password", secrets_));
    // The lamp refers to the account by a foreign key, so the database will not let the account be
    // deleted.
    ASSERT_TRUE(database::upsert_blf_entry(database::BlfEntry{"b1", "kept", "2001", "Lamp", 0}, db()));

    // An empty list means replace all accounts with none, unlike a missing accounts key, which
    // leaves them alone.
    auto applied = apply(R"({"accounts":[]})");
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.message().find("FOREIGN KEY"), std::string::npos) << applied.message();
    // Were passwords removed ahead of the database change, this refusal would leave the account in
    // place without its password.
    EXPECT_EQ(database::load_secret("kept", secrets_), "old-password");
}

TEST_F(ProvisioningApply, ContentImportReadsOneJsonTextWithoutQuotingIt) {
    auto html = provisioning::import_content("<html>admin_password=hunter2</html>", db(), nullptr, secrets_);
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.message().starts_with("json parse: ")) << html.message();
    // The position is given but none of the text, because the content may hold passwords like the
    // one here.
    EXPECT_NE(html.message().find("line 1, column 1"), std::string::npos) << html.message();
    EXPECT_EQ(html.message().find("html"), std::string::npos) << html.message();

    auto empty = provisioning::import_content("", db(), nullptr, secrets_);
    // Empty content is a parse error and is not taken for an empty document.
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.message().starts_with("json parse: ")) << empty.message();

    // These two strings sit on either side of the limit: 127 nested arrays are applied, 128 are
    // refused.
    const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(provisioning::import_content(deep_ok, db(), nullptr, secrets_));
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(provisioning::import_content(too_deep, db(), nullptr, secrets_).message(),
              "json parse: nesting deeper than 127 levels");

    auto imported = provisioning::import_content(" {\"managed\":false} ", db(), nullptr, secrets_);
    ASSERT_TRUE(imported) << imported.message();
    EXPECT_EQ(imported->source, "file");
    EXPECT_EQ(imported->url, std::nullopt);
    // An import from content stores no URL, so a sync that names none has nothing to fetch.
    EXPECT_EQ(provisioning::sync_provisioning({}, db(), nullptr, secrets_).message(), "no provisioning url configured");
}

// Against the session's real Secret Service, as the program stores them.
TEST_F(ProvisioningApply, AccountPasswordsReachTheSecretService) {
    REQUIRE_SECRET_SERVICE();
    // The keyring is shared with the rest of the session, so a fixed id could collide with an
    // entry already there.
    const std::string id = testsupport::unique_user("prov-acct");
    // No backend is passed here, which selects the default one in place of secrets_.
    auto applied = provisioning::apply_provisioning(
        json{{"accounts", {{{"id", id}, {"sip_user", "1"}, {"sip_domain", "d"}, {"sip_password", "pw-" + id}}}}},
        "file", std::nullopt, db(), nullptr);
    ASSERT_TRUE(applied) << applied.message();
    EXPECT_EQ(testsupport::secret_tool_lookup(id), "pw-" + id);

    // This second apply also cleans up, since it takes the test's password out of the keyring
    // again.
    ASSERT_TRUE(provisioning::apply_provisioning(json{{"accounts", json::array()}}, "file", std::nullopt, db(), nullptr));
    EXPECT_EQ(testsupport::secret_tool_lookup(id), std::nullopt) << "replaced accounts lose their passwords";
}

// A document of `count` accounts whose ids all begin with `prefix`, each with a password.
json accounts_document(const std::string& prefix, int count) {
    // With prefix "a-" and a count of 300 the ids run from a-0 to a-299, so the first two
    // characters tell which document an account came from.
    json accounts = json::array();
    for (int i = 0; i < count; ++i)
        accounts.push_back({{"id", prefix + std::to_string(i)}, {"sip_user", std::to_string(1000 + i)},
                            {"sip_domain", "pbx.example.com"}, {"sip_password", "pw-" + prefix}});
    return {{"version", "1.0"}, {"accounts", accounts}};
}

// The prefixes ("a-", "b-") of the stored account ids and how many there are.
std::pair<std::set<std::string>, std::size_t> stored_documents(database::Database& db) {
    auto ids = database::list_account_ids(db);
    EXPECT_TRUE(ids) << ids.message();
    std::set<std::string> prefixes;
    // Two prefixes in the set would mean that accounts of both documents were mixed. This works
    // for prefixes of exactly two characters.
    for (const auto& id : ids ? *ids : std::vector<std::string>{}) prefixes.insert(id.substr(0, 2));
    return {prefixes, ids ? ids->size() : 0};
}

// Holds the first password write until it is let go, so that a second apply
// is certain to come while the first is halfway through its accounts.
class HeldBackend final : public database::SecretBackend {
public:
    orl::Result<std::optional<std::string>> read(std::string_view s, std::string_view u) override {
        return inner.read(s, u);
    }
    orl::Status write(std::string_view s, std::string_view u, std::string_view l, std::string_view v) override {
        // The mutex guards the two flags and not the inner backend, so it is released before the
        // write is passed on.
        std::unique_lock lock(mutex_);
        // Only the first write is held; held_once_ lets the later ones through, or each account
        // would need its own let_go.
        if (!held_once_) {
            held_once_ = true;
            holding_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, which let_go needs in order to clear the flag. The
            // predicate keeps a spurious wakeup from ending the hold.
            changed_.wait(lock, [this] { return !holding_; });
        }
        lock.unlock();
        return inner.write(s, u, l, v);
    }
    orl::Result<bool> remove(std::string_view s, std::string_view u) override { return inner.remove(s, u); }
    orl::Result<std::set<std::string, std::less<>>> users(std::string_view s) override { return inner.users(s); }

    // Returns at once if the write is already held. It needs an apply that stores at least one
    // password, as nothing else sets the flag.
    void wait_until_held() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_; });
    }
    // Must come after wait_until_held: called earlier, it would clear a flag not yet set, and the
    // write would then wait for good.
    void let_go() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

    // Public so that a test can count the stored entries directly.
    database::InMemorySecretBackend inner;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_once_ = false;
    bool holding_ = false;
};

TEST_F(ProvisioningApply, ASecondApplyWhileOneRunsIsRefusedAndTheAccountsAreOneDocuments) {
    HeldBackend secrets;
    // The thread assigns this and the test reads it only after join, so it needs no lock.
    orl::Result<api::ImportResult> first = orl::make_error("not run");
    std::thread running([&] { first = provisioning::apply_provisioning(accounts_document("a-", 300), "url",
                                                                       "https://prov.example.com/a", db(), nullptr, secrets); });
    secrets.wait_until_held();
    // This call runs on the thread that must later call let_go. It has to be refused at once: if
    // it waited for the first apply, neither would finish.
    auto second = provisioning::apply_provisioning(accounts_document("b-", 300), "file", std::nullopt, db(), nullptr, secrets);
    secrets.let_go();
    running.join();

    EXPECT_EQ(second.message(), provisioning::kApplyRunningText);
    ASSERT_TRUE(first) << first.message();
    EXPECT_EQ(first->accounts_imported, 300u);
    EXPECT_EQ(stored_documents(db()), std::make_pair(std::set<std::string>{"a-"}, std::size_t{300}));
    EXPECT_EQ(setting("prov.url"), "https://prov.example.com/a") << "the refused one wrote nothing";

    // Once it is done the next is applied whole.
    auto again = provisioning::apply_provisioning(accounts_document("b-", 300), "file", std::nullopt, db(), nullptr, secrets);
    // This also shows that a finished apply gives up its claim, so the refusal lasts only while
    // one is running.
    ASSERT_TRUE(again) << again.message();
    EXPECT_EQ(stored_documents(db()), std::make_pair(std::set<std::string>{"b-"}, std::size_t{300}));
    // 300 and not 600: the passwords of the replaced "a-" accounts are gone.
    EXPECT_EQ(secrets.inner.users(database::kCredentialService).value().size(), 300u);
}

TEST_F(ProvisioningApply, TwoAppliesStartedTogetherLeaveTheAccountsOfExactlyOneDocument) {
    std::mutex gate;
    std::condition_variable opened;
    bool go = false;
    orl::Result<api::ImportResult> results[2] = {orl::make_error("not run"), orl::make_error("not run")};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            // The document is built before the wait, so that the two applies begin as close
            // together as possible.
            const json document = accounts_document(i == 0 ? "a-" : "b-", 300);
            std::unique_lock lock(gate);
            // The predicate also covers a thread that arrives after the notification; it sees go
            // already set and does not wait.
            opened.wait(lock, [&] { return go; });
            lock.unlock();
            // Each thread writes its own element of results, and the elements are read after both
            // joins.
            results[i] = provisioning::apply_provisioning(document, "file", std::nullopt, db(), nullptr, secrets_);
        });
    {
        std::lock_guard lock(gate);
        go = true;
    }
    opened.notify_all();
    for (auto& t : threads) t.join();

    int ok = 0;
    for (const auto& result : results) {
        if (result) {
            ++ok;
            EXPECT_EQ(result->accounts_imported, 300u);
        } else {
            // Being refused because another apply is running is the one failure allowed here.
            EXPECT_EQ(result.message(), provisioning::kApplyRunningText);
        }
    }
    // Overlap is not certain in this test. One apply may be refused, or both may succeed one after
    // the other, so ok is 1 or 2, and the checks below hold in either case.
    EXPECT_GE(ok, 1);
    const auto [prefixes, count] = stored_documents(db());
    EXPECT_EQ(prefixes.size(), 1u);
    EXPECT_EQ(count, 300u);
    // The stored document is the accounts' own.
    auto config = setting("prov.config");
    ASSERT_TRUE(config);
    // Looks for the first account's id, such as "id":"a-0", in the stored document. A config from
    // one apply beside accounts from the other would fail here.
    EXPECT_NE(config->find("\"id\":\"" + *prefixes.begin() + "0\""), std::string::npos);
}

}  // namespace
