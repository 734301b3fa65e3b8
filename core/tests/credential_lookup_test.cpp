#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sip/stack/credential_lookup.h"

namespace {

using sipstack::Credential;
using Kind = Credential::DataType;

Credential credential(std::string realm, std::string user, Kind kind) {
    Credential c;
    c.realm = std::move(realm);
    c.username = std::move(user);
    c.data_type = kind;
    return c;
}

// Every challenge path picks its credential here; the order of the list and
// the kind a path can answer from decide which one it gets.
TEST(CredentialLookup, TheFirstCredentialForTheRealmOrAnyRealmOfTheKindAsked) {
    const std::vector<Credential> credentials = {
        credential("pbx.example", "exact", Kind::PlainPassword),
        credential("*", "any-ha1", Kind::Digest),
        credential("*", "any-plain", Kind::PlainPassword),
    };
    struct Case {
        const char* realm;
        std::optional<Kind> kind;
        const char* user;
    } cases[] = {
        {"pbx.example", std::nullopt, "exact"},
        {"other", std::nullopt, "any-ha1"},
        {"other", Kind::PlainPassword, "any-plain"},  // the HA1 before it is passed over
        {"pbx.example", Kind::Digest, "any-ha1"},
        {"", Kind::PlainPassword, "any-plain"},
    };
    for (const auto& c : cases) {
        const Credential* found = sipstack::credential_for_realm(credentials, c.realm, c.kind);
        ASSERT_NE(found, nullptr) << c.realm;
        EXPECT_EQ(found->username, c.user) << c.realm;
    }
    const std::vector<Credential> exact_only = {credential("pbx.example", "exact", Kind::PlainPassword)};
    EXPECT_EQ(sipstack::credential_for_realm(exact_only, "other"), nullptr);
    EXPECT_EQ(sipstack::credential_for_realm(exact_only, "pbx.example", Kind::Digest), nullptr);
    EXPECT_EQ(sipstack::credential_for_realm({}, "pbx.example"), nullptr);
}

}  // namespace
