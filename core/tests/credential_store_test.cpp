// The credential-store layer: its limits and texts (the same whichever
// backend runs, checked before the backend is called) and the Secret
// Service backend against a real keyring.

#include <string>

#include <gtest/gtest.h>

#include "database/credential_store.h"
#include "support/secret_service.h"

namespace {

using database::CredentialEntry;
using database::InMemorySecretBackend;

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(CredentialStore, LimitsAreCheckedBeforeTheBackendIsCalled) {
    InMemorySecretBackend backend;
    const std::string user_limit = "Attribute 'user' is longer than platform limit of 513 chars";
    const std::string secret_limit = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
    struct Case {
        std::string user;
        std::string secret;
        std::string error;  // empty: stored
    } cases[] = {
        {std::string(513, 'u'), "pw", ""},
        {std::string(514, 'u'), "pw", "keyring init: " + user_limit},
        {"acc", std::string(1280, 'p'), ""},
        {"acc", std::string(1281, 'p'), "keyring store: " + secret_limit},
        // Code units, not bytes: two-byte characters count once, characters
        // outside the BMP twice.
        {"acc", repeat("\xC3\xA9", 1280), ""},
        {"acc", repeat("\xF0\x9F\x94\x91", 640), ""},
        {"acc", repeat("\xF0\x9F\x94\x91", 640) + "p", "keyring store: " + secret_limit},
        {"acc", "pw\xFF", "keyring store: Platform secure storage failure: the secret is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        backend.fail_with(std::nullopt);
        auto stored = database::store_secret(c.user, c.secret, backend);
        EXPECT_EQ(stored ? std::string() : stored.message(), c.error) << c.user.size() << "/" << c.secret.size();
        if (c.error.empty()) {
            EXPECT_EQ(database::load_secret(c.user, backend), c.secret);
        } else {
            // The same answer when the platform itself would fail: it is never reached.
            backend.fail_with("platform was called");
            auto again = database::store_secret(c.user, c.secret, backend);
            EXPECT_EQ(again.message(), c.error);
        }
    }
}

TEST(CredentialStore, ReadersTurnEveryFailureIntoNoSecret) {
    InMemorySecretBackend backend;
    ASSERT_TRUE(database::store_secret("acc", "pw", backend));
    EXPECT_EQ(database::load_secret("acc", backend), "pw");
    EXPECT_EQ(database::load_secret("other", backend), std::nullopt);
    EXPECT_EQ(database::load_secret(std::string(514, 'u'), backend), std::nullopt);
    backend.fail_with(database::storage_unavailable_text("no bus"));
    EXPECT_EQ(database::load_secret("acc", backend), std::nullopt);
    EXPECT_EQ(database::store_secret("acc", "pw2", backend).message(),
              "keyring store: Couldn't access platform secure storage: no bus");
}

TEST(CredentialStore, EntriesAreNamedUserDotService) {
    InMemorySecretBackend backend;
    auto entry = CredentialEntry::open("acc-1", backend);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->target(), "acc-1.com.zentavir.orlentic");
}

TEST(SecretService, StoresReplacesReadsAndDeletesUnderTheServiceAndUser) {
    REQUIRE_SECRET_SERVICE();
    auto& backend = database::platform_secret_backend();
    const std::string user = testsupport::unique_user("cred-roundtrip");
    auto entry = CredentialEntry::open(user, backend);
    ASSERT_TRUE(entry);

    EXPECT_EQ(entry->get_password().value(), std::nullopt);
    EXPECT_EQ(entry->delete_credential().value(), false) << "no entry to delete is not a failure";

    ASSERT_TRUE(entry->set_password("first"));
    const std::string second = "s\xC3\xA9nha \xF0\x9F\x94\x91";
    ASSERT_TRUE(entry->set_password(second));
    EXPECT_EQ(entry->get_password().value(), second);
    EXPECT_EQ(testsupport::secret_tool_lookup(user), second) << "another program finds the same entry";
    auto users = backend.users(database::kCredentialService);
    ASSERT_TRUE(users) << users.message();
    EXPECT_TRUE(users->contains(user)) << "the search of the service's entries finds it";
    EXPECT_FALSE(backend.users("com.zentavir.elsewhere").value().contains(user));

    // C strings underneath: a NUL would address another entry or cut the secret.
    EXPECT_FALSE(entry->set_password(std::string("ab\0cd", 5)));
    EXPECT_FALSE(backend.read(database::kCredentialService, std::string("x\0y", 3)));

    EXPECT_EQ(entry->delete_credential().value(), true);
    EXPECT_EQ(entry->get_password().value(), std::nullopt);
    EXPECT_EQ(testsupport::secret_tool_lookup(user), std::nullopt);
    EXPECT_FALSE(backend.users(database::kCredentialService).value().contains(user));
}

}  // namespace
