/*
 * Checks how the provisioning admin password is hashed, stored, checked and cleared, with a
 * fixture database and an in-memory secret store. A hash goes from hash_admin_password through
 * store_admin_hash into secrets_; unlock compares the typed password with it and on a match sets
 * prov.managed to false in the settings table. A legacy digest starts in the settings instead, and
 * a successful unlock moves it to the secret store. Some hash must be in place before unlock can
 * answer true or false, as without one it returns an error.
 */
#include <gtest/gtest.h>

#include "api/provisioning_records.h"
#include "database/credential_store.h"
#include "database/settings.h"
#include "provisioning/admin_password.h"
#include "support/store_fixture.h"

namespace {

// Tests compare this prefix only, since the salt and hash that follow differ on each run.
constexpr const char* kArgon2Prefix = "$argon2id$v=19$m=19456,t=2,p=1$";
// SHA-256 of "letmein".
constexpr const char* kDigest = "1C8BFE8F801D79745C4631D09FFF36C82AA37FC4CCE4FC946683D7B336B63032";

// The framework builds a new fixture object for each test, so secrets_ starts empty and no hash
// carries over.
class AdminPassword : public testsupport::StoreTest {
protected:
    std::optional<std::string> stored_form() { return database::load_secret("__prov_admin_hash__", secrets_); }
    // A failed assertion here leaves the helper only; the calling test goes on.
    void set(const char* key, const std::string& value) { ASSERT_TRUE(database::settings::set_value(key, value, db())); }
    std::optional<std::string> setting(const char* key) { return *database::settings::get_value(key, db()); }
    // The whole JSON text is compared, so key order and null values are pinned along with the
    // contents.
    std::string state_text() {
        auto state = provisioning::provisioning_state(db());
        EXPECT_TRUE(state) << state.message();
        return state ? api::Codec<api::ProvisioningState>::encode(*state).dump() : "";
    }

    database::InMemorySecretBackend secrets_;
};

TEST_F(AdminPassword, StoredForms) {
    auto plain = provisioning::hash_admin_password("  letmein \t");
    ASSERT_TRUE(plain) << plain.message();
    EXPECT_TRUE(plain->starts_with(kArgon2Prefix)) << *plain;
    auto again = provisioning::hash_admin_password("letmein");
    ASSERT_TRUE(again);
    EXPECT_NE(*plain, *again) << "each hash has a fresh salt";

    // Text of 64 hex digits counts as already hashed: it is lowercased and tagged, not run through
    // Argon2.
    EXPECT_EQ(provisioning::hash_admin_password(kDigest).value(),
              "sha256:1c8bfe8f801d79745c4631d09fff36c82aa37fc4cce4fc946683d7b336b63032");
    // Near misses are hashed as plain text: 63 digits, 65 digits, a PHC string cut short and one
    // with a field too many.
    for (std::string text : {std::string(kDigest).substr(1), std::string(kDigest) + "0", std::string("$argon2id$x"),
                             *plain + "$extra"})
        EXPECT_TRUE(provisioning::hash_admin_password(text).value().starts_with(kArgon2Prefix)) << text;
    EXPECT_EQ(provisioning::hash_admin_password(*plain).value(), *plain) << "a PHC string is kept as it is";
    // Costs that would hold the unlocking thread for minutes make a string
    // that is not well-formed: it is hashed like any other text.
    const std::string costly = "$argon2id$v=19$m=1048576,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNo";
    // 1048576 KiB is 1 GiB, about 54 times the 19456 KiB of a new hash; t and p are the same.
    EXPECT_NE(provisioning::hash_admin_password(costly).value(), costly);
    EXPECT_EQ(provisioning::hash_admin_password(" \n ").message(), "admin password empty");
}

TEST_F(AdminPassword, UnlockAgainstArgon2) {
    // A missing hash is an error, which callers can tell from the plain false of a wrong password.
    EXPECT_EQ(provisioning::unlock("x", db(), secrets_).message(), "no admin password set");
    ASSERT_TRUE(provisioning::store_admin_hash(provisioning::hash_admin_password("letmein").value(), secrets_));
    set("prov.managed", "true");

    EXPECT_FALSE(provisioning::unlock("letmein ", db(), secrets_).value()) << "the typed password is not trimmed";
    EXPECT_FALSE(provisioning::unlock("wrong", db(), secrets_).value());
    EXPECT_EQ(setting("prov.managed"), "true");
    EXPECT_TRUE(provisioning::unlock("letmein", db(), secrets_).value());
    EXPECT_EQ(setting("prov.managed"), "false");
    EXPECT_TRUE(provisioning::unlock("letmein", db(), secrets_).value()) << "already unlocked: true again";

    // A stored string with absurd costs never matches, and answers at once.
    ASSERT_TRUE(provisioning::store_admin_hash("$argon2id$v=19$m=1048576,t=32,p=16$c2FsdHNhbHRzYWx0$aGFzaA",
                                               secrets_));
    EXPECT_FALSE(provisioning::unlock("letmein", db(), secrets_).value());
}

TEST_F(AdminPassword, LegacyDigestUnlocksAndMigrates) {
    set("prov.admin_hash", kDigest);
    set("prov.managed", "true");
    // A failed attempt must not migrate anything: the digest stays, so the right password still
    // works next.
    EXPECT_FALSE(provisioning::unlock("letmeinx", db(), secrets_).value());
    EXPECT_EQ(setting("prov.admin_hash"), kDigest);

    // SHA-256 cannot be reversed, so the new Argon2 hash has to be made while the matching
    // password is at hand.
    EXPECT_TRUE(provisioning::unlock("letmein", db(), secrets_).value());
    ASSERT_TRUE(stored_form());
    EXPECT_TRUE(stored_form()->starts_with(kArgon2Prefix)) << *stored_form();
    EXPECT_EQ(setting("prov.admin_hash"), std::nullopt);
    EXPECT_TRUE(provisioning::unlock("letmein", db(), secrets_).value()) << "now through Argon2";

    // A digest form in the credential store compares its 64 digits only.
    ASSERT_TRUE(provisioning::store_admin_hash(std::string("sha256:") + kDigest + "0", secrets_));
    // The first 64 of these 65 digits are right for the password, so comparing just a prefix would
    // answer true.
    EXPECT_FALSE(provisioning::unlock("letmein", db(), secrets_).value());
}

TEST_F(AdminPassword, StateOfAFreshInstallationAndOfStoredSettings) {
    EXPECT_EQ(state_text(), R"({"hasConfig":false,"managed":false,"url":null,"lastSyncAt":null,)"
                            R"("syncIntervalMinutes":null,"features":null,"config":null,"managedSettings":{}})");

    set("prov.config", R"({"admin_password":"clear","features":[1],"managed_settings":[2]})");
    set("prov.managed", "True");
    set("prov.url", " u ");
    set("prov.last_sync_at", "1700000000");
    set("prov.sync_interval_minutes", "+30");
    // Only the exact text "true" counts as managed, so "True" reads as false. The URL keeps its
    // blanks, "+30" reads as 30, and the password is blanked in the shown config.
    EXPECT_EQ(state_text(), R"({"hasConfig":true,"managed":false,"url":" u ","lastSyncAt":"1700000000",)"
                            R"("syncIntervalMinutes":30,"features":[1],)"
                            R"("config":{"admin_password":"","features":[1],"managed_settings":[2]},)"
                            R"("managedSettings":[2]})");

    // The whole text must be an unsigned 64-bit number. 18446744073709551615 is 2^64 - 1, the
    // largest that fits; one more gives null, as do a leading blank, a minus sign and the letter
    // O.
    const std::pair<const char*, const char*> intervals[] = {
        {"30", "30"}, {" 30", "null"}, {"-1", "null"}, {"", "null"}, {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "null"}, {"3O", "null"}};
    for (const auto& [text, shown] : intervals) {
        set("prov.sync_interval_minutes", text);
        auto state = provisioning::provisioning_state(db());
        EXPECT_EQ(api::Codec<api::ProvisioningState>::encode(*state)["syncIntervalMinutes"].dump(), shown) << text;
    }

    set("prov.config", "not json");
    set("prov.managed", "\"true\"");
    // Presence and content are judged apart: a row that is not JSON still sets has_config, while
    // config is null and managed_settings falls back to an empty object.
    auto state = provisioning::provisioning_state(db());
    EXPECT_TRUE(state->has_config);
    EXPECT_FALSE(state->managed);
    EXPECT_TRUE(state->config.is_null());
    EXPECT_EQ(state->managed_settings, nlohmann::json::object());
}

TEST_F(AdminPassword, ClearForgetsProvisioningButKeepsTheRest) {
    for (const char* key : {"prov.config", "prov.managed", "prov.url", "prov.admin_hash", "prov.last_sync_at",
                            "prov.sync_interval_minutes"})
        set(key, "1");
    set("audio.ec", "true");
    // The hash now sits in both places, the settings and the secret store. Clearing must remove
    // both, or unlock would still find one.
    ASSERT_TRUE(provisioning::store_admin_hash("sha256:00", secrets_));
    ASSERT_TRUE(provisioning::clear_provisioning(db(), secrets_));
    for (const char* key : {"prov.config", "prov.managed", "prov.url", "prov.admin_hash", "prov.last_sync_at",
                            "prov.sync_interval_minutes"})
        EXPECT_EQ(setting(key), std::nullopt) << key;
    EXPECT_EQ(setting("audio.ec"), "true");
    EXPECT_FALSE(stored_form());
    EXPECT_EQ(provisioning::unlock("x", db(), secrets_).message(), "no admin password set");
}

}  // namespace
