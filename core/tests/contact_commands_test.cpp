// Saving and deleting contacts keeps the engine's busy lamps in step; the
// lamps are recorded here in place of an engine.

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/contact_commands.h"
#include "common/log.h"
#include "support/store_fixture.h"

namespace {

using database::Contact;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecordedLamps : public sip::BlfSubscriptions {
public:
    orl::Status subscribe_blf(const std::string& account_id, const std::string& extension) override {
        calls.push_back(fmt::format("subscribe {} {}", account_id, extension));
        if (failing.count(extension)) return orl::make_error("account " + account_id + " not found");
        return {};
    }
    orl::Status unsubscribe_blf(const std::string& extension) override {
        calls.push_back("unsubscribe " + extension);
        if (failing.count(extension)) return orl::make_error("invalid argument: buddy " + extension + " not found");
        return {};
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
    std::set<std::string> failing;
};

Contact lamp_contact(std::string id, std::optional<std::string> extension, bool lamp) {
    Contact c;
    c.id = std::move(id);
    c.name = "Contact " + c.id;
    c.extension = std::move(extension);
    c.blf_enabled = lamp;
    return c;
}

class ContactCommandsTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        logs::init();
        logs::set_max_level(logs::Level::Info);
        logs::clear_log_buffer();
    }
    void save(const Contact& c, std::optional<std::string> account = std::string("acc-1")) {
        auto status = commands::save_contact(c, account, lamps, db());
        ASSERT_TRUE(status) << status.message();
    }
    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const auto& entry : logs::snapshot_logs())
            if (entry.target == "dorvani_lib::commands::contacts" && entry.level == "WARN") out.push_back(entry.message);
        return out;
    }
    RecordedLamps lamps;
};

TEST_F(ContactCommandsTest, SavingMovesTheLampByWhatWasStoredAndWhatIsSaved) {
    struct Case {
        const char* what;
        std::optional<Contact> stored;
        Contact saved;
        std::optional<std::string> account;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"new contact with lamp", {}, lamp_contact("c", "201", true), "acc-1", {"subscribe acc-1 201"}},
        {"new contact with lamp, no account", {}, lamp_contact("c", "201", true), {}, {}},
        {"new contact without lamp", {}, lamp_contact("c", "201", false), "acc-1", {}},
        {"lamp turned on", lamp_contact("c", "201", false), lamp_contact("c", "201", true), "acc-1",
         {"subscribe acc-1 201"}},
        {"saved unchanged", lamp_contact("c", "201", true), lamp_contact("c", "201", true), "acc-1", {}},
        {"extension changed", lamp_contact("c", "201", true), lamp_contact("c", "202", true), "acc-1",
         {"unsubscribe 201", "subscribe acc-1 202"}},
        {"extension changed, no account", lamp_contact("c", "201", true), lamp_contact("c", "202", true), {},
         {"unsubscribe 201"}},
        {"lamp off and extension changed", lamp_contact("c", "201", true), lamp_contact("c", "202", false), "acc-1",
         {"unsubscribe 201"}},
        {"extension cleared with lamp on", lamp_contact("c", "201", true), lamp_contact("c", std::nullopt, true),
         "acc-1", {"unsubscribe 201"}},
        {"extension emptied with lamp on", lamp_contact("c", "201", true), lamp_contact("c", "", true), "acc-1",
         {"unsubscribe 201"}},
        {"lamp on, no extension at all", {}, lamp_contact("c", "", true), "acc-1", {}},
        {"stored lamp without extension gets one", lamp_contact("c", std::nullopt, true),
         lamp_contact("c", "203", true), "acc-1", {"subscribe acc-1 203"}},
    };
    for (const auto& c : cases) {
        open_raw().exec("DELETE FROM contacts");
        if (c.stored) ASSERT_TRUE(database::upsert_contact(*c.stored, db()));
        lamps.take();
        save(c.saved, c.account);
        EXPECT_EQ(lamps.take(), c.calls) << c.what;
        auto written = database::find_contact("c", db());
        ASSERT_TRUE(written && *written) << c.what;
        EXPECT_EQ(**written, c.saved) << c.what;
    }
}

TEST_F(ContactCommandsTest, FindsTheStoredContactBeyondTheFirstThousand) {
    for (int i = 0; i < 1001; ++i)
        ASSERT_TRUE(database::upsert_contact(lamp_contact(fmt::format("a-{:04}", i), std::nullopt, false), db()));
    Contact last = lamp_contact("z", "299", true);
    last.name = "Zz last by name";
    save(last);
    EXPECT_THAT(lamps.take(), ElementsAre("subscribe acc-1 299"));
    save(last);
    EXPECT_THAT(lamps.take(), IsEmpty()) << "saved again: not subscribed twice";

    ASSERT_TRUE(commands::delete_contact("z", lamps, db()));
    EXPECT_THAT(lamps.take(), ElementsAre("unsubscribe 299"));
}

TEST_F(ContactCommandsTest, LampFailuresAreWarningsAndNeverTheCommandsError) {
    lamps.failing = {"201", "202"};
    save(lamp_contact("c", "201", true));
    save(lamp_contact("c", "202", true));   // drop of 201 fails silently; subscribing 202 fails loudly
    save(lamp_contact("c", "202", false));  // drop of 202 fails loudly
    EXPECT_THAT(warnings(), ElementsAre("BLF subscribe for 201 failed: account acc-1 not found",
                                        "BLF subscribe for 202 failed: account acc-1 not found",
                                        "BLF unsubscribe for 202 failed: invalid argument: buddy 202 not found"));

    logs::clear_log_buffer();
    logs::set_max_level(logs::Level::Error);
    save(lamp_contact("c", "201", true));
    EXPECT_THAT(warnings(), IsEmpty()) << "a log that admits no warnings gets none";
}

TEST_F(ContactCommandsTest, AFailedWriteTouchesNoLamp) {
    open_raw().exec(
        "CREATE TRIGGER no_writes BEFORE INSERT ON contacts BEGIN SELECT RAISE(ABORT, 'read-only list'); END");
    auto status = commands::save_contact(lamp_contact("c", "201", true), std::string("acc-1"), lamps, db());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.message(), "read-only list");
    EXPECT_THAT(lamps.take(), IsEmpty());
}

TEST_F(ContactCommandsTest, DeletingDropsOnlyALampThatWasOn) {
    ASSERT_TRUE(database::upsert_contact(lamp_contact("on", "201", true), db()));
    ASSERT_TRUE(database::upsert_contact(lamp_contact("off", "202", false), db()));
    lamps.failing = {"201"};
    ASSERT_TRUE(commands::delete_contact("on", lamps, db()));
    ASSERT_TRUE(commands::delete_contact("off", lamps, db()));
    ASSERT_TRUE(commands::delete_contact("nobody", lamps, db()));
    EXPECT_THAT(lamps.take(), ElementsAre("unsubscribe 201"));
    EXPECT_THAT(warnings(), IsEmpty()) << "a failed drop on delete is not logged";
    EXPECT_EQ(open_raw().value("SELECT count(*) FROM contacts"), "0");
}

TEST_F(ContactCommandsTest, ResubscribingGoesOnPastAFailure) {
    ASSERT_TRUE(database::upsert_contact(lamp_contact("1", "201", true), db()));
    ASSERT_TRUE(database::upsert_contact(lamp_contact("2", "202", true), db()));
    ASSERT_TRUE(database::upsert_contact(lamp_contact("3", "203", true), db()));
    ASSERT_TRUE(database::upsert_contact(lamp_contact("4", "204", false), db()));
    ASSERT_TRUE(database::upsert_contact(lamp_contact("5", "", true), db()));
    lamps.failing = {"202"};
    ASSERT_TRUE(commands::resubscribe_contact_blfs("acc-9", lamps, db()));
    EXPECT_THAT(lamps.take(), ::testing::UnorderedElementsAre("subscribe acc-9 201", "subscribe acc-9 202",
                                                              "subscribe acc-9 203"));
    EXPECT_THAT(warnings(), ElementsAre("BLF re-subscribe for 202 failed: account acc-9 not found"));

    open_raw().exec("DROP TABLE contacts");
    auto failed = commands::resubscribe_contact_blfs("acc-9", lamps, db());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(), "no such table: contacts");
    EXPECT_THAT(lamps.take(), IsEmpty());
}

}  // namespace
