// The account operations on a real store file, with the passwords in an
// in-memory credential store: checks and their texts, what a save writes,
// the default flag, and what stays when the second step fails.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/store_records.h"
#include "database/account_operations.h"
#include "database/blf_entries.h"
#include "support/store_fixture.h"

namespace {

using database::AccountInput;
using database::AccountRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

AccountInput input(std::string id) {
    AccountInput in;
    in.id = std::move(id);
    in.display_name = "Desk " + in.id;
    in.sip_user = "1001";
    in.sip_domain = "pbx.example.com";
    in.transport = "UDP";
    in.port = 5060;
    in.register_on_start = true;
    return in;
}

class AccountOperationsTest : public testsupport::StoreTest {
protected:
    orl::Status save(const AccountInput& in) { return database::save_account(in, db(), secrets_); }
    orl::Status remove(const std::string& id) { return database::delete_account(id, db(), secrets_); }
    std::vector<AccountRecord> records() {
        auto listed = database::get_accounts(db(), secrets_);
        EXPECT_TRUE(listed) << listed.message();
        return listed ? *listed : std::vector<AccountRecord>{};
    }
    AccountRecord only_record() {
        auto all = records();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? AccountRecord{} : all.front();
    }
    std::vector<std::string> default_ids() {
        std::vector<std::string> ids;
        for (const auto& r : records())
            if (r.is_default) ids.push_back(r.id);
        return ids;
    }

    database::InMemorySecretBackend secrets_;
};

TEST_F(AccountOperationsTest, InputChecksRunInOrderAndWriteNothingWhenTheyFail) {
    struct Case {
        const char* what;
        void (*change)(AccountInput&);
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"128-byte user", [](AccountInput& a) { a.sip_user = std::string(128, 'a'); }, nullptr},
        {"user of every allowed character", [](AccountInput& a) { a.sip_user = "aZ09%+-._"; }, nullptr},
        {"129-byte user", [](AccountInput& a) { a.sip_user = std::string(129, 'a'); },
         "sip user contains invalid characters"},
        {"empty user", [](AccountInput& a) { a.sip_user = ""; }, "sip user contains invalid characters"},
        {"user with a blank", [](AccountInput& a) { a.sip_user = "100 1"; }, "sip user contains invalid characters"},
        {"user with an at sign", [](AccountInput& a) { a.sip_user = "joe@x"; },
         "sip user contains invalid characters"},
        {"non-ASCII user", [](AccountInput& a) { a.sip_user = "Jo\xC3\xA3o"; },
         "sip user contains invalid characters"},
        {"domain with port", [](AccountInput& a) { a.sip_domain = "pbx:5060"; }, nullptr},
        {"IPv4 domain", [](AccountInput& a) { a.sip_domain = "10.0.0.5"; }, nullptr},
        {"empty domain", [](AccountInput& a) { a.sip_domain = ""; }, "sip domain is invalid"},
        {"domain with underscore", [](AccountInput& a) { a.sip_domain = "pbx_1"; }, "sip domain is invalid"},
        {"domain with leading blank", [](AccountInput& a) { a.sip_domain = " pbx"; }, "sip domain is invalid"},
        {"empty auth user", [](AccountInput& a) { a.auth_user = ""; }, nullptr},
        {"129-byte auth user", [](AccountInput& a) { a.auth_user = std::string(129, 'a'); },
         "auth user contains invalid characters"},
        {"auth user with a colon", [](AccountInput& a) { a.auth_user = "a:b"; },
         "auth user contains invalid characters"},
        {"TLS", [](AccountInput& a) { a.transport = "TLS"; }, nullptr},
        {"lower-case transport", [](AccountInput& a) { a.transport = "udp"; }, "unsupported transport 'udp'"},
        {"port 0", [](AccountInput& a) { a.port = 0; }, nullptr},
        {"port 65535", [](AccountInput& a) { a.port = 65535; }, nullptr},
        {"port 65536", [](AccountInput& a) { a.port = 65536; }, "port 65536 is out of range"},
        {"negative port", [](AccountInput& a) { a.port = -1; }, "port -1 is out of range"},
        {"voicemail number of keypad keys", [](AccountInput& a) { a.voicemail_number = "*97#"; }, nullptr},
        {"64-byte voicemail number", [](AccountInput& a) { a.voicemail_number = std::string(64, '9'); }, nullptr},
        {"65-byte voicemail number", [](AccountInput& a) { a.voicemail_number = std::string(65, '9'); },
         "voicemail number contains invalid characters"},
        {"voicemail number with a blank inside", [](AccountInput& a) { a.voicemail_number = "*9 7"; },
         "voicemail number contains invalid characters"},
        {"voicemail URI", [](AccountInput& a) { a.voicemail_number = "sip:vm@pbx"; },
         "voicemail number contains invalid characters"},
        {"pickup prefix of keypad keys", [](AccountInput& a) { a.pickup_prefix = " *8 "; }, nullptr},
        {"pickup prefix with a header line", [](AccountInput& a) { a.pickup_prefix = "*8\r\nX-A: 1"; },
         "pickup prefix contains invalid characters"},
        {"pickup prefix with an at sign", [](AccountInput& a) { a.pickup_prefix = "*8@evil"; },
         "pickup prefix contains invalid characters"},
        {"voicemail address", [](AccountInput& a) { a.voicemail_uri = "sip:*97@pbx.example.com"; }, nullptr},
        {"sips voicemail address with port and parameter",
         [](AccountInput& a) { a.voicemail_uri = " sips:vm%2A1@[2001:db8::5]:5061;transport=tls "; }, nullptr},
        {"blank voicemail address", [](AccountInput& a) { a.voicemail_uri = "  "; }, nullptr},
        {"voicemail address without scheme", [](AccountInput& a) { a.voicemail_uri = "8000@pbx.example.com"; },
         "voicemail address is invalid"},
        {"voicemail address of the upper-case scheme", [](AccountInput& a) { a.voicemail_uri = "SIP:8000@pbx"; },
         "voicemail address is invalid"},
        {"voicemail address with a header line", [](AccountInput& a) { a.voicemail_uri = "sip:vm@pbx\r\nX-A: 1"; },
         "voicemail address is invalid"},
        {"voicemail address with a tab", [](AccountInput& a) { a.voicemail_uri = "sip:vm@pbx\t"; },
         "voicemail address is invalid"},
        {"voicemail address in angle brackets", [](AccountInput& a) { a.voicemail_uri = "<sip:vm@pbx>"; },
         "voicemail address is invalid"},
        {"voicemail address with a blank inside", [](AccountInput& a) { a.voicemail_uri = "sip:vm @pbx"; },
         "voicemail address is invalid"},
        {"voicemail address without host", [](AccountInput& a) { a.voicemail_uri = "sip:vm@"; },
         "voicemail address is invalid"},
        {"reserved id", [](AccountInput& a) { a.id = "__app_lock_pin__"; },
         "account id '__app_lock_pin__' is reserved"},
        // The first failing check decides.
        {"bad user and bad domain", [](AccountInput& a) { a.sip_user = ""; a.sip_domain = ""; },
         "sip user contains invalid characters"},
        {"bad auth user and transport", [](AccountInput& a) { a.auth_user = "@"; a.transport = "SCTP"; },
         "auth user contains invalid characters"},
    };
    for (const auto& c : cases) {
        AccountInput in = input("acc");
        in.sip_password = "pw";
        c.change(in);
        auto saved = save(in);
        if (!c.error) {
            EXPECT_TRUE(saved) << c.what << ": " << saved.message();
            ASSERT_TRUE(remove("acc")) << c.what;
        } else {
            EXPECT_EQ(saved ? "" : saved.message(), c.error) << c.what;
            EXPECT_THAT(records(), IsEmpty()) << c.what;
            EXPECT_EQ(secrets_.size(), 0u) << c.what;
        }
    }
}

TEST_F(AccountOperationsTest, SaveWritesTheCleanedRowAndListsItWithoutThePassword) {
    AccountInput in = input("acc");
    in.display_name = "Ana <ana>";
    in.sip_password = "  typed pw ";
    in.outbound_proxy = "proxy.example.com";
    in.srtp_mode = " optional ";
    ASSERT_TRUE(save(in));
    EXPECT_EQ(only_record(), (AccountRecord{"acc", "Ana ana", "1001", "pbx.example.com", true, std::nullopt,
                                           "proxy.example.com", "UDP", 5060, false, true, "optional"}));
    EXPECT_EQ(database::load_account_password("acc", secrets_), "  typed pw ") << "stored as typed";
    EXPECT_EQ(api::Codec<database::AccountRecord>::encode(only_record()).dump(),
              R"({"id":"acc","displayName":"Ana ana","sipUser":"1001","sipDomain":"pbx.example.com",)"
              R"("hasPassword":true,"authUser":null,"outboundProxy":"proxy.example.com","transport":"UDP",)"
              R"("port":5060,"isDefault":false,"registerOnStart":true,"srtpMode":"optional","voicemailNumber":null,)"
              R"("voicemailUri":null,"pickupPrefix":null})");

    auto raw = open_raw();
    EXPECT_EQ(raw.rows("SELECT is_active, register_interval, auth_user IS NULL FROM accounts"),
              (std::vector<std::vector<std::optional<std::string>>>{{"1", "300", "1"}}));

    in.display_name = std::string(300, 'x');
    in.auth_user = "";
    ASSERT_TRUE(save(in));
    EXPECT_EQ(only_record().display_name, std::string(128, 'x'));
    EXPECT_EQ(only_record().auth_user, "") << "an empty auth user stays an empty text";
}

TEST_F(AccountOperationsTest, SrtpModeKeepsOnlyTheThreeKnownWords) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "disabled"}, {"mandatory", "mandatory"}, {"\t optional \n", "optional"},
        {"Optional", "disabled"},   {"", "disabled"},           {"srtp", "disabled"},
    };
    for (const auto& [given, stored] : cases) {
        AccountInput in = input("acc");
        in.srtp_mode = given;
        ASSERT_TRUE(save(in));
        EXPECT_EQ(only_record().srtp_mode, stored) << given.value_or("(none)");
    }
}

TEST_F(AccountOperationsTest, VoicemailNumberAndPickupPrefixAreStoredTrimmedAndNoneWhenEmpty) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}, {" *97 ", "*97"}, {"8000", "8000"},
    };
    for (const auto& [given, stored] : cases) {
        AccountInput in = input("acc");
        in.voicemail_number = given;
        in.pickup_prefix = given;
        ASSERT_TRUE(save(in));
        EXPECT_EQ(only_record().voicemail_number, stored) << given.value_or("(none)");
        EXPECT_EQ(only_record().pickup_prefix, stored) << given.value_or("(none)");
    }
}

TEST_F(AccountOperationsTest, VoicemailAddressIsStoredTrimmedAndNoneWhenBlank) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {" sip:*97@pbx.example.com ", "sip:*97@pbx.example.com"},
        {"sips:8000@pbx.example.com:5061;transport=tls", "sips:8000@pbx.example.com:5061;transport=tls"},
    };
    for (const auto& [given, stored] : cases) {
        AccountInput in = input("acc");
        in.voicemail_uri = given;
        ASSERT_TRUE(save(in));
        EXPECT_EQ(only_record().voicemail_uri, stored) << given.value_or("(none)");
    }
}

TEST_F(AccountOperationsTest, SavingKeepsTheDefaultFlagAndTheStoredPassword) {
    AccountInput a = input("a");
    a.sip_password = "pw-a";
    ASSERT_TRUE(save(a));
    ASSERT_TRUE(save(input("b")));
    ASSERT_TRUE(database::set_default_account("a", db()));

    a.register_on_start = false;
    a.sip_password = std::nullopt;
    ASSERT_TRUE(save(a));
    a.sip_password = "";
    ASSERT_TRUE(save(a));
    ASSERT_TRUE(save(input("c")));
    EXPECT_THAT(default_ids(), ElementsAre("a"));
    EXPECT_EQ(database::load_account_password("a", secrets_), "pw-a");
    EXPECT_EQ(records()[0].has_password, true);

    a.sip_password = "pw-a2";
    ASSERT_TRUE(save(a));
    EXPECT_EQ(database::load_account_password("a", secrets_), "pw-a2");
}

TEST_F(AccountOperationsTest, SetDefaultMarksExactlyOneOrNone) {
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(save(input(id)));
    ASSERT_TRUE(database::set_default_account("b", db()));
    EXPECT_THAT(default_ids(), ElementsAre("b"));
    ASSERT_TRUE(database::set_default_account("c", db()));
    EXPECT_THAT(default_ids(), ElementsAre("c"));
    ASSERT_TRUE(database::set_default_account("nobody", db()));
    EXPECT_THAT(default_ids(), IsEmpty());
}

TEST_F(AccountOperationsTest, AnUnreachableCredentialStoreLeavesTheRowsUsable) {
    secrets_.fail_with(database::storage_unavailable_text("no session bus"));
    AccountInput in = input("acc");
    in.sip_password = "pw";
    EXPECT_EQ(save(in).message(), "keyring store: Couldn't access platform secure storage: no session bus");
    EXPECT_EQ(only_record().has_password, false) << "the row is written, the password is not";
    EXPECT_EQ(database::get_account_password("acc", secrets_).message(), "password not found");

    secrets_.fail_with(std::nullopt);
    in.sip_password = std::string(1281, 'p');
    EXPECT_EQ(save(in).message(),
              "keyring store: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    in.id = std::string(514, 'i');
    EXPECT_EQ(save(in).message(), "keyring init: Attribute 'user' is longer than platform limit of 513 chars");
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(AccountOperationsTest, DeleteRemovesTheRowThenThePasswordAndKeepsBothWhileLampsReferToIt) {
    AccountInput in = input("acc");
    in.sip_password = "pw";
    ASSERT_TRUE(save(in));
    ASSERT_TRUE(database::upsert_blf_entry({"lamp", "acc", "201", "Ana", 0, true}, db()));

    EXPECT_EQ(remove("acc").message(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(only_record().has_password, true) << "the account stays whole";
    EXPECT_EQ(database::get_account_password("acc", secrets_).value(), true);

    ASSERT_TRUE(database::delete_blf_entry("lamp", db()));
    ASSERT_TRUE(remove("acc"));
    EXPECT_THAT(records(), IsEmpty());
    EXPECT_EQ(secrets_.size(), 0u);
    EXPECT_EQ(database::get_account_password("acc", secrets_).message(), "password not found");

    EXPECT_TRUE(remove("never-saved"));
    secrets_.fail_with(database::storage_failure_text("broken"));
    ASSERT_TRUE(database::upsert_account({"x", "X", "1", "pbx", {}, {}, "UDP", 5060, true, false, true, 300, "disabled"},
                                         db()));
    EXPECT_TRUE(remove("x")) << "a password that cannot be removed does not keep the account";
    EXPECT_THAT(records(), IsEmpty());
}

TEST_F(AccountOperationsTest, DatabaseFailuresAnswerTheDatabasesTextAndStoreNoPassword) {
    AccountInput in = input("acc");
    in.sip_password = "pw";
    auto raw = open_raw();
    // A row another program wrote: the list cannot be read, so neither the
    // account list nor the default-flag read of a save can run.
    raw.exec("INSERT INTO accounts (id, display_name, sip_user, sip_domain) VALUES ('bad', NULL, '1', 'pbx')");
    auto listed = database::get_accounts(db(), secrets_);
    ASSERT_FALSE(listed);
    const std::string unreadable = listed.message();
    EXPECT_THAT(unreadable, ::testing::StartsWith("Invalid column type"));
    EXPECT_EQ(save(in).message(), unreadable);
    raw.exec("DELETE FROM accounts");

    ASSERT_TRUE(save(input("other")));
    raw.exec(R"(CREATE TRIGGER no_writes BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'accounts are frozen'); END;
                CREATE TRIGGER no_updates BEFORE UPDATE ON accounts BEGIN SELECT RAISE(ABORT, 'accounts are frozen'); END;)");
    const struct {
        const char* what;
        orl::Status status;
    } cases[] = {
        {"save_account", save(in)},
        {"set_default_account", database::set_default_account("acc", db())},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status.message(), "accounts are frozen") << c.what;
    EXPECT_EQ(database::load_account_password("acc", secrets_), std::nullopt) << "no password without its row";
}

TEST_F(AccountOperationsTest, ReservedIdsCannotDeleteTheProgramsOwnSecrets) {
    ASSERT_TRUE(database::store_secret(database::kAppLockPinUser, "$argon2id$pin-hash", secrets_));
    for (const char* id : {"__app_lock_pin__", "__prov_admin_hash__", "__anything"}) {
        EXPECT_EQ(remove(id).message(), fmt::format("account id '{}' is reserved", id));
    }
    EXPECT_EQ(database::load_secret(database::kAppLockPinUser, secrets_), "$argon2id$pin-hash");
    EXPECT_TRUE(database::is_reserved_account_id("__agent__:abc"));
    EXPECT_FALSE(database::is_reserved_account_id("_one-underscore"));
}

}  // namespace
