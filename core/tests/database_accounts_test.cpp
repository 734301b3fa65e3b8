// The accounts and busy-lamp tables, and the foreign key between them.

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/store_records.h"
#include "database/accounts.h"
#include "database/blf_entries.h"
#include "support/store_fixture.h"

namespace {

using database::AccountRow;
using database::BlfEntry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Each text is built from the id, so account("a") holds "Name a" and "user-a", and two calls with
// one id compare equal. Tests rely on this: they save account("b") and later compare the stored
// row with a fresh account("b").
AccountRow account(std::string id) {
    return AccountRow{id, "Name " + id, "user-" + id, "pbx.example.com", std::nullopt, std::nullopt, "UDP", 5060,
                      true, false, true, 300, "optional"};
}

// Extension and label follow from the id: blf("x", "a", 2) gets extension "2x" and label "Lamp x".
// The mode is not passed, so it keeps the record's default.
BlfEntry blf(std::string id, std::string account_id, std::int32_t position) {
    return BlfEntry{id, account_id, "2" + id, "Lamp " + id, position, true};
}

// The helpers write and read through the database functions on the fixture's db(), while tests use
// open_raw() to set or read columns that AccountRow does not carry, such as created_at. An account
// has to be saved before the first lamp that names it, because the foreign key refuses the lamp
// otherwise.
class AccountsTest : public testsupport::StoreTest {
protected:
    void save(const AccountRow& row) {
        auto status = database::upsert_account(row, db());
        // ASSERT_TRUE returns from this helper only. A failed save marks the test as failed, but
        // the test body runs on.
        ASSERT_TRUE(status) << status.message();
    }
    void save(const BlfEntry& entry) {
        auto status = database::upsert_blf_entry(entry, db());
        ASSERT_TRUE(status) << status.message();
    }
    std::vector<AccountRow> accounts() {
        auto rows = database::list_accounts(db());
        // EXPECT is needed here because the ASSERT macros work only in functions returning void. A
        // failed read is recorded and the caller gets an empty list.
        EXPECT_TRUE(rows) << rows.message();
        return rows ? *rows : std::vector<AccountRow>{};
    }
    std::vector<std::string> account_ids_in_list_order() {
        std::vector<std::string> ids;
        for (const auto& row : accounts()) ids.push_back(row.id);
        return ids;
    }
    std::vector<BlfEntry> lamps(std::optional<std::string> account_id) {
        // Without an account id the lamps of all accounts are listed; with one, only that
        // account's.
        auto entries = database::list_blf_entries(account_id, db());
        EXPECT_TRUE(entries) << entries.message();
        return entries ? *entries : std::vector<BlfEntry>{};
    }
};

TEST_F(AccountsTest, ListsOldestFirstAndNullSrtpModeAsDisabled) {
    EXPECT_THAT(accounts(), IsEmpty());
    save(account("a"));
    save(account("b"));
    save(account("c"));
    auto raw = open_raw();
    // The saves happen within moments of each other, so the creation times are set by hand, in an
    // order unlike the insertion order: b in January, c in February, a in March. The NULL
    // srtp_mode also needs raw SQL, as account() fills in "optional".
    raw.exec("UPDATE accounts SET created_at = '2024-03-01 00:00:00' WHERE id = 'a';"
             "UPDATE accounts SET created_at = '2024-01-01 00:00:00' WHERE id = 'b';"
             "UPDATE accounts SET created_at = '2024-02-01 00:00:00', srtp_mode = NULL WHERE id = 'c';");
    auto rows = accounts();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], account("b"));
    EXPECT_EQ(rows[1].id, "c");
    EXPECT_EQ(rows[1].srtp_mode, "disabled");
    EXPECT_EQ(rows[2], account("a"));

    // The ids are compared without regard to order, so this call is not held to the order of
    // list_accounts.
    auto ids = database::list_account_ids(db());
    ASSERT_TRUE(ids) << ids.message();
    EXPECT_THAT(*ids, UnorderedElementsAre("a", "b", "c"));
}

TEST_F(AccountsTest, SavingAnExistingIdReplacesValuesButKeepsItsPlaceAndCreatedAt) {
    save(account("a"));
    save(account("b"));
    auto raw = open_raw();
    // Old times make the effect of the next save visible: a place lost by a would put it behind b,
    // and any fresh updated_at differs from January 2024.
    raw.exec("UPDATE accounts SET created_at = '2024-01-01 00:00:00', updated_at = '2024-01-01 00:00:00' "
             "WHERE id = 'a';"
             "UPDATE accounts SET created_at = '2024-02-01 00:00:00' WHERE id = 'b';");

    // Apart from the id, each value differs from account("a"), so a column forgotten in the update
    // would show up in the comparison.
    AccountRow changed{"a", "", "9000", "other.example.com", "auth9000", "sip:proxy.example.com", "TLS", 5061,
                       false, true, false, 60, "mandatory"};
    save(changed);
    EXPECT_THAT(accounts(), ElementsAre(changed, account("b")));
    EXPECT_EQ(raw.value("SELECT created_at FROM accounts WHERE id = 'a'"), "2024-01-01 00:00:00");
    EXPECT_NE(raw.value("SELECT updated_at FROM accounts WHERE id = 'a'"), "2024-01-01 00:00:00");

    // Optional texts go back to NULL, not to the empty text.
    changed.auth_user.reset();
    save(changed);
    EXPECT_EQ(raw.value("SELECT auth_user IS NULL FROM accounts WHERE id = 'a'"), "1");
}

TEST_F(AccountsTest, MarkingTheDefaultLeavesExactlyThatOne) {
    for (const char* id : {"a", "b", "c"}) save(account(id));
    // Collects from a fresh listing on each call, so it shows the stored flags after each marking.
    auto default_ids = [&] {
        std::vector<std::string> ids;
        for (const auto& row : accounts())
            if (row.is_default) ids.push_back(row.id);
        return ids;
    };
    ASSERT_TRUE(database::mark_default_account("a", db()));
    ASSERT_TRUE(database::mark_default_account("b", db()));
    EXPECT_THAT(default_ids(), ElementsAre("b"));
    // An unknown id still succeeds and clears the flag of b, which leaves no default at all.
    ASSERT_TRUE(database::mark_default_account("nobody", db()));
    EXPECT_THAT(default_ids(), IsEmpty());
}

TEST_F(AccountsTest, AccountsWithBusyLampsCannotBeDeleted) {
    save(account("a"));
    save(account("b"));
    save(blf("lamp", "a", 0));

    auto single = database::delete_account_row("a", db());
    ASSERT_FALSE(single);
    EXPECT_EQ(single.message(), "FOREIGN KEY constraint failed");
    // One lamp on a blocks the whole statement: b has no lamp and could go, yet the list below
    // still holds both accounts.
    auto all = database::delete_all_accounts(db());
    ASSERT_FALSE(all);
    EXPECT_EQ(all.message(), "FOREIGN KEY constraint failed");
    EXPECT_THAT(account_ids_in_list_order(), ElementsAre("a", "b"));

    // Lamps have to go before their account; once this one is deleted, the same account deletion
    // succeeds.
    ASSERT_TRUE(database::delete_blf_entry("lamp", db()));
    EXPECT_TRUE(database::delete_account_row("a", db()));
    EXPECT_TRUE(database::delete_account_row("a", db())) << "an id without a row succeeds";
    EXPECT_THAT(account_ids_in_list_order(), ElementsAre("b"));
    EXPECT_TRUE(database::delete_all_accounts(db()));
    EXPECT_THAT(accounts(), IsEmpty());
}

TEST_F(AccountsTest, BusyLampsListByPositionOverAllAccountsOrOne) {
    save(account("a"));
    save(account("b"));
    // Positions are saved as 2, 0, 1, 3, so a listing in insertion order would fail the check.
    save(blf("x", "a", 2));
    save(blf("y", "b", 0));
    save(blf("z", "a", 1));
    save(BlfEntry{"w", "b", "299", std::nullopt, 3, false});

    EXPECT_THAT(lamps(std::nullopt), ElementsAre(blf("y", "b", 0), blf("z", "a", 1), blf("x", "a", 2),
                                                 BlfEntry{"w", "b", "299", std::nullopt, 3, false}));
    EXPECT_THAT(lamps("a"), ElementsAre(blf("z", "a", 1), blf("x", "a", 2)));
    EXPECT_THAT(lamps("nobody"), IsEmpty());

    ASSERT_TRUE(database::delete_blf_entry("x", db()));
    EXPECT_TRUE(database::delete_blf_entry("x", db()));
    EXPECT_THAT(lamps("a"), ElementsAre(blf("z", "a", 1)));
}

TEST_F(AccountsTest, RestoringABusyLampKeepsItsFirstAccount) {
    save(account("a"));
    save(account("b"));
    save(blf("lamp", "a", 0));
    // The lamp exists under a, so this save updates extension, label, position and active flag but
    // leaves the account at a, although b exists too.
    save(BlfEntry{"lamp", "b", "777", std::nullopt, 5, false});
    EXPECT_THAT(lamps(std::nullopt), ElementsAre(BlfEntry{"lamp", "a", "777", std::nullopt, 5, false}));

    // The account id of an update is not even checked...
    EXPECT_TRUE(database::upsert_blf_entry(BlfEntry{"lamp", "nobody", "778", std::nullopt, 5, true}, db()));
    // ...but a new entry needs an existing account.
    auto orphan = database::upsert_blf_entry(blf("orphan", "nobody", 0), db());
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.message(), "FOREIGN KEY constraint failed");
    // The refused orphan left no row, and the update naming an unknown account took effect with
    // its new extension 778.
    EXPECT_THAT(lamps(std::nullopt), ElementsAre(BlfEntry{"lamp", "a", "778", std::nullopt, 5, true}));
}

TEST(BlfEntryJson, KeysInDeclaredOrderAndAbsentLabelAsNull) {
    // The dumped texts are compared, so key order counts as well as values. Six values are given
    // here, and "auto" in the output is the record's default mode; the second record sets its own.
    EXPECT_EQ(api::Codec<BlfEntry>::encode(BlfEntry{"l1", "acc", "201", std::nullopt, 3, true}).dump(),
              R"({"id":"l1","accountId":"acc","extension":"201","label":null,"position":3,"isActive":true,"mode":"auto"})");
    EXPECT_EQ(api::Codec<BlfEntry>::encode(BlfEntry{"l2", "acc", "202", "Ana", -1, false, "dialog"}).dump(),
              R"({"id":"l2","accountId":"acc","extension":"202","label":"Ana","position":-1,"isActive":false,)"
              R"("mode":"dialog"})");
}

}  // namespace
