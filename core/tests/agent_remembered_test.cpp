// The remembered agent login: the record in `agent.lastSession` and the
// password in the real Secret Service (gnome-keyring on a private bus),
// under the user named from the hashed server and login.

#include <openssl/evp.h>

#include <string>

#include <gtest/gtest.h>

#include "agent/remembered_login.h"
#include "database/settings.h"
#include "support/secret_service.h"
#include "support/store_fixture.h"

namespace {

using agent::agent_credential_user;

std::string sha256_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    char hex[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

class AgentRememberedTest : public testsupport::StoreTest {
protected:
    std::optional<std::string> stored() {
        auto value = database::settings::get_value(agent::kLastSessionKey, db());
        return value ? *value : std::nullopt;
    }
    void store(const std::string& text) { ASSERT_TRUE(database::settings::set_value(agent::kLastSessionKey, text, db())); }

    // One server per test process: the tests share one keyring.
    const std::string server_ = "https://pbx-" + std::to_string(::getpid()) + ".test";
};

TEST(AgentCredentialUser, HashesTheTrimmedServerAndTheLoginAsTyped) {
    EXPECT_EQ(agent_credential_user(" https://h.test/ ", "ana"), "__agent__:" + sha256_hex("https://h.test|ana"));
    EXPECT_EQ(agent_credential_user("https://h.test//", "ana"), agent_credential_user("https://h.test", "ana"));
    EXPECT_NE(agent_credential_user("https://h.test", "ana "), agent_credential_user("https://h.test", "ana"));
    EXPECT_NE(agent_credential_user("https://H.test", "ana"), agent_credential_user("https://h.test", "ana"));
    EXPECT_EQ(agent_credential_user("x", "y").size(), 74u);
}

TEST_F(AgentRememberedTest, ReadsTheStoredRecordStrictly) {
    EXPECT_EQ(agent::load_remembered_session(db()), std::nullopt);
    const std::pair<const char*, bool> cases[] = {
        {"not json", false},
        {R"({"server":"s","login":"l"})", false},
        {R"({"server":"s","login":"l","ramal":"r","server":"t"})", false},
        {R"({"server":"s","login":"l","ramal":"r","autoLogin":"true"})", false},
        {R"({"server":"s","login":"l","ramal":1})", false},
        {R"({"server":"s","login":"l","ramal":"r","extra":1})", true},
        {R"(["s","l","r",true])", true},
        {R"(["s","l"])", false},
    };
    for (const auto& [text, decodes] : cases) {
        store(text);
        EXPECT_EQ(agent::load_remembered_session(db()).has_value(), decodes) << text;
    }
    store(R"({"server":"s","login":"l","ramal":"r","extra":1})");
    EXPECT_EQ(agent::write_remembered_session(*agent::load_remembered_session(db())),
              R"({"server":"s","login":"l","ramal":"r","rememberPassword":false,"autoLogin":false})");
}

TEST_F(AgentRememberedTest, RemembersThePasswordInTheSecretService) {
    REQUIRE_SECRET_SERVICE();
    auto& keyring = database::platform_secret_backend();
    ASSERT_TRUE(agent::set_remembered({" " + server_ + " ", "ana", "2001", true, true}, "s3nha", db(), keyring));
    EXPECT_EQ(stored(), R"({"server":" )" + server_ + R"( ","login":"ana","ramal":"2001","rememberPassword":true,"autoLogin":true})");
    EXPECT_EQ(testsupport::secret_tool_lookup(agent_credential_user(server_, "ana")), "s3nha");

    EXPECT_EQ(agent::load_agent_password(server_ + "//", "ana", keyring), "s3nha");
    EXPECT_EQ(agent::load_agent_password("\t" + server_ + "/ ", "ana", keyring), "s3nha");
    EXPECT_EQ(agent::load_agent_password(server_, "ana ", keyring), std::nullopt);

    // No password, or an empty one, leaves the stored one alone.
    ASSERT_TRUE(agent::set_remembered({server_, "ana", "2001", true, false}, std::nullopt, db(), keyring));
    ASSERT_TRUE(agent::set_remembered({server_, "ana", "2001", true, false}, "", db(), keyring));
    EXPECT_EQ(agent::load_agent_password(server_, "ana", keyring), "s3nha");

    ASSERT_TRUE(agent::clear_remembered(db(), keyring));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(agent::load_agent_password(server_, "ana", keyring), std::nullopt);
    EXPECT_EQ(testsupport::secret_tool_lookup(agent_credential_user(server_, "ana")), std::nullopt);
    EXPECT_TRUE(agent::clear_remembered(db(), keyring));
}

TEST_F(AgentRememberedTest, NotRememberingThePasswordForgetsIt) {
    REQUIRE_SECRET_SERVICE();
    auto& keyring = database::platform_secret_backend();
    ASSERT_TRUE(agent::set_remembered({server_, "bia", "2002", true, false}, "pw", db(), keyring));
    ASSERT_TRUE(agent::set_remembered({server_, "bia", "2002", false, false}, "other", db(), keyring));
    EXPECT_EQ(agent::load_agent_password(server_, "bia", keyring), std::nullopt);
}

}  // namespace
