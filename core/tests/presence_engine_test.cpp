// Busy lamps and our own presence in the engine, on a stack in memory: the
// stored lamps and the live subscriptions in step, the lamp states, the
// extension check, the status table, and the contact commands' lamps.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/store_records.h"
#include "commands/contact_commands.h"
#include "commands/presence_commands.h"
#include "database/account_records.h"
#include "database/accounts.h"
#include "database/blf_entries.h"
#include "common/log.h"
#include "api/events.h"
#include "sip/accounts.h"
#include "sip/engine.h"
#include "sip/presence.h"
#include "support/fake_stack.h"
#include "support/store_fixture.h"

namespace {

using sipstack::LampStatus;
using sipstack::FakeStack;
using sipstack::RpidActivity;

// Stands in for the application and records only lamp updates; other events are dropped, and the
// remaining calls succeed without doing anything.
class EventsApp final : public orl::AppHandle {
public:
    void emit(const std::string& event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex);
        // The payload is kept as its JSON text. An ordered_json writes its keys in the order they
        // were inserted, so tests can compare the whole string, and a change in key order fails
        // them.
        if (event == "sip:blf_update") lamp_updates.push_back(payload.dump());
    }
    orl::Status show_main_window() override { return {}; }
    orl::Status unminimize_main_window() override { return {}; }
    orl::Status focus_main_window() override { return {}; }
    void notify(const std::string&, const std::string&) override {}
    orl::Result<std::filesystem::path> app_data_dir() override { return std::filesystem::path("/tmp"); }
    orl::Result<std::filesystem::path> documents_dir() override { return std::filesystem::path("/tmp"); }
    orl::Result<std::filesystem::path> home_dir() override { return std::filesystem::path("/tmp"); }

    std::mutex mutex;
    std::vector<std::string> lamp_updates;
};

// Sets up a store, an engine and a FakeStack for each test. Account acc1 has a row in the store
// from the start, but the engine doesn't know it until register_account() is called; several tests
// depend on that gap.
class PresenceEngineTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        // The base comes first because db() is handed to the engine and used for the account row
        // below.
        StoreTest::SetUp();
        saved_level_ = logs::max_level();
        logs::init();
        // Lines left by an earlier test would otherwise satisfy logged().
        logs::clear_log_buffer();
        app_ = std::make_shared<EventsApp>();
        sip::EngineOptions options;
        options.make_stack = [this] {
            auto fake = std::make_unique<FakeStack>();
            // The unique_ptr goes to the engine, and the fixture keeps a plain pointer to inspect
            // and steer the fake. It must not be used once the engine is gone.
            fake_ = fake.get();
            return fake;
        };
        options.events = api::app_event_sink(app_);
        engine_ = std::make_unique<sip::Engine>(app_, db(), options);
        store_account("acc1");
    }
    void TearDown() override {
        engine_.reset();
        // The log level is shared by the whole process, so the value saved in SetUp goes back for
        // the tests that follow.
        logs::set_max_level(saved_level_);
    }

    // Writes only the database row and tells the engine nothing, the counterpart of
    // register_account(), which writes no row itself. An ASSERT in a helper returns from the
    // helper alone, so after a failure here the test goes on without the row.
    void store_account(const std::string& id) {
        database::AccountRow row;
        row.id = id;
        row.display_name = "Alice";
        row.sip_user = "alice";
        row.sip_domain = "pbx";
        row.transport = "UDP";
        row.port = 5060;
        ASSERT_TRUE(database::upsert_account(row, db()));
    }

    // Adds the account to the engine (and so starts the stack).
    void register_account(const std::string& id = "acc1", std::uint16_t port = 5060) {
        database::AccountConfig c;
        c.id = id;
        c.sip_user = "alice";
        c.sip_domain = "pbx";
        c.sip_password = "pw";
        // The port shows up in lamp URIs only when it isn't the default: 5060 gives sip:201@pbx,
        // while 5070 gives sip:201@pbx:5070.
        c.port = port;
        ASSERT_TRUE(sip::add_account(*engine_, c));
    }

    std::vector<std::string> lamp_uris() const {
        std::vector<std::string> out;
        for (const auto& [id, b] : fake_->lamps) out.push_back(b.config.uri);
        return out;
    }

    // Passes no account, so rows of acc2 are listed as well as those of acc1. A failed query is
    // recorded as a test failure and returns an empty list, which a caller expecting no rows would
    // otherwise take for success.
    std::vector<std::string> stored_extensions() {
        std::vector<std::string> out;
        auto entries = database::list_blf_entries(std::nullopt, db());
        EXPECT_TRUE(entries) << entries.message();
        if (entries)
            for (const auto& e : *entries) out.push_back(e.extension);
        return out;
    }

    // Both target and message must match exactly; part of a message isn't enough.
    static bool logged(const std::string& target, const std::string& message) {
        for (const auto& entry : logs::snapshot_logs())
            if (entry.target == target && entry.message == message) return true;
        return false;
    }

    // Leaves the mode argument out, and the stored row then has the mode "auto".
    orl::Status subscribe_command(const std::string& account, const std::string& extension) {
        return commands::blf_subscribe(engine_.get(), account, extension, std::nullopt, db());
    }

    logs::Level saved_level_;
    std::shared_ptr<EventsApp> app_;
    std::unique_ptr<sip::Engine> engine_;
    FakeStack* fake_ = nullptr;
};

TEST_F(PresenceEngineTest, LampStatesFollowTheLampsPresenceAndActivity) {
    register_account();
    auto subscribed = sip::subscribe_blf(*engine_, "acc1", "201");
    ASSERT_TRUE(subscribed) << subscribed.message();
    EXPECT_EQ(*subscribed, "201");
    ASSERT_EQ(lamp_uris(), std::vector<std::string>{"sip:201@pbx"});
    const auto& config = fake_->lamps.begin()->second.config;
    EXPECT_TRUE(config.subscribe);
    EXPECT_TRUE(config.subscribe_dlg_event);
    EXPECT_EQ(config.acc_id, -1);
    // The engine's map leads from the extension to the id the stack gave the lamp, and that id is
    // what the fake needs to report a state.
    const int id = engine_->lamp_ids().get().at("201");

    // A known activity decides the word and the status counts only without one: Offline with Away
    // gives "away", while Offline with Unknown gives "offline".
    const struct {
        LampStatus status;
        RpidActivity activity;
        const char* text;
    } cases[] = {
        {LampStatus::Online, RpidActivity::Busy, "busy"},
        {LampStatus::Offline, RpidActivity::Away, "away"},
        {LampStatus::Online, RpidActivity::Unknown, "online"},
        {LampStatus::Offline, RpidActivity::Unknown, "offline"},
        {LampStatus::Unknown, RpidActivity::Unknown, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from an empty list makes the size check below mean exactly one update per
        // report.
        app_->lamp_updates.clear();
        fake_->report_lamp(id, c.status, c.activity);
        ASSERT_EQ(app_->lamp_updates.size(), 1u);
        EXPECT_EQ(app_->lamp_updates[0], std::string("{\"extension\":\"201\",\"status\":\"") + c.text + "\",\"caller\":null}");
    }

    // A lamp the stack no longer knows reports nothing.
    app_->lamp_updates.clear();
    fake_->report_lamp(99, LampStatus::Online);
    EXPECT_TRUE(app_->lamp_updates.empty());
}

TEST_F(PresenceEngineTest, SecondSubscriptionReplacesTheMapEntryAndLeavesTheFirstLamp) {
    register_account();
    ASSERT_TRUE(sip::subscribe_blf(*engine_, "acc1", "201"));
    ASSERT_TRUE(sip::subscribe_blf(*engine_, "acc1", "201"));
    ASSERT_EQ(fake_->lamps.size(), 2u);
    // The map is sorted by id and the ids grow, so the first key belongs to the first subscription
    // and the last key to the second.
    const int older = fake_->lamps.begin()->first;
    const int newer = fake_->lamps.rbegin()->first;
    EXPECT_EQ(engine_->lamp_ids().get().at("201"), newer);

    // Unsubscribing goes by the map, which holds just the newer id, so the older lamp stays in the
    // stack.
    ASSERT_TRUE(sip::unsubscribe_blf(*engine_, "201"));
    EXPECT_EQ(fake_->deleted_lamps, std::vector<int>{newer});
    fake_->report_lamp(older, LampStatus::Online);
    // The older lamp's update still names 201 although the map has no entry for it any more. The
    // extension in an update must therefore not be looked up in that map.
    EXPECT_EQ(app_->lamp_updates, std::vector<std::string>{"{\"extension\":\"201\",\"status\":\"online\",\"caller\":null}"});

    EXPECT_EQ(sip::unsubscribe_blf(*engine_, "201").message(), "invalid argument: buddy 201 not found");
}

TEST_F(PresenceEngineTest, UnsubscribingAnUnknownLampStillDeletesItsRows) {
    register_account();
    store_account("acc2");
    // Two accounts hold 301 while the engine has no lamp for it. The command takes an extension
    // without an account, so both 301 rows must go and 302 must stay.
    ASSERT_TRUE(database::upsert_blf_entry({"acc1_301", "acc1", "301", std::nullopt, 0, true}, db()));
    ASSERT_TRUE(database::upsert_blf_entry({"acc2_301", "acc2", "301", std::nullopt, 1, true}, db()));
    ASSERT_TRUE(database::upsert_blf_entry({"acc1_302", "acc1", "302", std::nullopt, 2, true}, db()));

    // The command succeeds even though the engine knows no such lamp: the engine's error goes to
    // the log and doesn't stop the rows from being deleted.
    EXPECT_TRUE(commands::blf_unsubscribe(engine_.get(), "301", db()));
    EXPECT_EQ(stored_extensions(), std::vector<std::string>{"302"});
    EXPECT_TRUE(logged(commands::kPresenceLogTarget,
                       "BLF unsubscribe for 301 failed: invalid argument: buddy 301 not found"));
    EXPECT_TRUE(fake_->deleted_lamps.empty());
}

TEST_F(PresenceEngineTest, LampOfAnUnregisteredAccountIsSavedAnywayAndSubscribedLater) {
    // The account has a row but isn't registered with the engine. The lamp is stored, the engine's
    // failure is only logged, and the command still succeeds, so that the resubscription below can
    // pick the row up.
    ASSERT_TRUE(subscribe_command("acc1", "201"));
    auto entries = database::list_blf_entries(std::string("acc1"), db());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0], (database::BlfEntry{"acc1_201", "acc1", "201", std::nullopt, 0, true}));
    EXPECT_TRUE(logged(commands::kPresenceLogTarget, "BLF subscribe for 201 failed (saved anyway): account acc1 not found"));
    EXPECT_TRUE(fake_->lamps.empty());

    // An inactive row is left alone.
    ASSERT_TRUE(database::upsert_blf_entry({"acc1_202", "acc1", "202", std::nullopt, 1, false}, db()));
    register_account("acc1", 5070);
    // Both rows belong to a registered account now, yet only 201 gets a lamp because 202 is
    // inactive. The listing further down still returns both.
    ASSERT_TRUE(commands::blf_resubscribe_all(engine_.get(), db()));
    EXPECT_EQ(lamp_uris(), std::vector<std::string>{"sip:201@pbx:5070"});

    auto listed = commands::blf_list(std::nullopt, db());
    ASSERT_TRUE(listed);
    EXPECT_EQ(api::Codec<std::vector<database::BlfEntry>>::encode(*listed).dump(),
              "[{\"id\":\"acc1_201\",\"accountId\":\"acc1\",\"extension\":\"201\",\"label\":null,\"position\":0,"
              "\"isActive\":true,\"mode\":\"auto\"},{\"id\":\"acc1_202\",\"accountId\":\"acc1\",\"extension\":\"202\","
              "\"label\":null,\"position\":1,\"isActive\":false,\"mode\":\"auto\"}]");
}

// The reverse of the case before: the engine knows the account but the store has no row for it.
// Here the command fails, and no lamp may be left in the stack, or it would be live with nothing
// stored to match it.
TEST_F(PresenceEngineTest, LampOfAnAccountWithoutARowIsRefusedByTheStore) {
    register_account("ghost");
    EXPECT_EQ(subscribe_command("ghost", "201").message(), "FOREIGN KEY constraint failed");
    EXPECT_TRUE(fake_->lamps.empty());
    EXPECT_TRUE(stored_extensions().empty());
}

TEST_F(PresenceEngineTest, ExtensionsThatCouldBendTheUriAreRefusedBeforeTheStore) {
    register_account();
    // The length limit is tested on both sides, 128 characters accepted and 129 refused. In the
    // last case the literal is split so that the 1 isn't read as part of the octal escape, and the
    // explicit length of 4 keeps the string from ending at its zero byte.
    const struct {
        std::string extension;
        bool accepted;
    } cases[] = {
        {"201", true},
        {"Ab+%-._9", true},
        {std::string(128, '7'), true},
        {std::string(129, '7'), false},
        {"", false},
        {"20 1", false},
        {"201@evil", false},
        {"sip:201", false},
        {"201;transport=tcp", false},
        {"20\xc3\xa9", false},
        {std::string("20\0" "1", 4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        // Accepted cases leave their rows and lamps behind for the rest of the loop, so each case
        // compares with the counts just before it and not with fixed numbers.
        const std::size_t stored_before = stored_extensions().size();
        const std::size_t lamps_before = fake_->lamps.size();
        const auto result = subscribe_command("acc1", c.extension);
        if (c.accepted) {
            EXPECT_TRUE(result) << result.message();
            EXPECT_EQ(stored_extensions().size(), stored_before + 1);
            EXPECT_EQ(fake_->lamps.size(), lamps_before + 1);
        } else {
            EXPECT_EQ(result.message(), "extension contains invalid characters");
            EXPECT_EQ(stored_extensions().size(), stored_before);
            // The contact commands pass stored fields straight to the engine,
            // which checks them again where it builds the URI.
            auto lamps = sip::engine_blf_subscriptions(*engine_);
            // The same refusal carries the engine's "invalid argument: " prefix here, while the
            // command's own check above returns the bare text.
            EXPECT_EQ(lamps->subscribe_blf("acc1", c.extension).message(),
                      "invalid argument: extension contains invalid characters");
            EXPECT_EQ(fake_->lamps.size(), lamps_before);
        }
    }
}

TEST_F(PresenceEngineTest, StatusWordsPublishTheirRowOfTheTable) {
    register_account();
    // The fake files published states under the stack's account id, not under "acc1".
    const int acc = engine_->accounts().find("acc1").value().acc_id;
    // Words are matched with their case, so "Away" isn't "away". It falls back to the Available
    // row, as does the empty word. Online and activity are set separately: dnd publishes offline
    // together with Busy.
    const struct {
        const char* word;
        bool online;
        RpidActivity activity;
        const char* note;
    } cases[] = {
        {"available", true, RpidActivity::Unknown, "Available"},
        {"busy", true, RpidActivity::Busy, "Busy"},
        {"away", true, RpidActivity::Away, "Away"},
        {"meeting", true, RpidActivity::Busy, "In a Meeting"},
        {"dnd", false, RpidActivity::Busy, "Do Not Disturb"},
        {"vacation", false, RpidActivity::Away, "On Vacation"},
        {"offline", false, RpidActivity::Unknown, "Offline"},
        {"Away", true, RpidActivity::Unknown, "Available"},
        {"", true, RpidActivity::Unknown, "Available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        ASSERT_TRUE(commands::set_presence_status(engine_.get(), "acc1", c.word));
        const auto& [online, element] = fake_->online_status.at(acc);
        EXPECT_EQ(online, c.online);
        EXPECT_EQ(element.activity, c.activity);
        EXPECT_EQ(element.note, c.note);
        EXPECT_EQ(element.id, "");
    }
    EXPECT_EQ(commands::set_presence_status(engine_.get(), "nobody", "busy").message(), "account nobody not found");
    EXPECT_EQ(commands::set_presence_status(nullptr, "acc1", "busy").message(), "engine not initialized");
}

TEST_F(PresenceEngineTest, ModeChangeKeepsTheLampFollowingUntilTheNewSubscriptionIsMade) {
    register_account();
    ASSERT_TRUE(subscribe_command("acc1", "201"));
    const int first = engine_->lamp_ids().get().at("201");

    // A subscription the stack refuses leaves the lamp on what it followed.
    fake_->fail_add_lamp = sipstack::kEInvalidUri;
    // The command reports success although the stack refused the lamp. The new mode is stored all
    // the same, so until a later subscription works the row says "presence" while the first lamp
    // goes on as before.
    ASSERT_TRUE(commands::blf_subscribe(engine_.get(), "acc1", "201", std::nullopt, db(), std::string("presence")));
    EXPECT_EQ(engine_->lamp_ids().get().at("201"), first);
    EXPECT_TRUE(fake_->deleted_lamps.empty());
    ASSERT_EQ(fake_->lamps.size(), 1u);
    auto entries = database::list_blf_entries(std::string("acc1"), db());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].mode, "presence");

    // Once made, the new subscription replaces the old lamp in the stack too.
    fake_->fail_add_lamp = sipstack::kSuccess;
    // The old lamp may be deleted only after the new one has been added, or a refusal like the one
    // above would leave the extension with no lamp. Calling sip::subscribe_blf twice, as an
    // earlier test does, keeps both lamps instead.
    ASSERT_TRUE(commands::blf_subscribe(engine_.get(), "acc1", "201", std::nullopt, db(), std::string("dialog")));
    const int second = engine_->lamp_ids().get().at("201");
    EXPECT_NE(second, first);
    EXPECT_EQ(fake_->deleted_lamps, std::vector<int>{first});
    ASSERT_EQ(fake_->lamps.size(), 1u);
    EXPECT_FALSE(fake_->lamps.at(second).config.presence_fallback);
}

TEST_F(PresenceEngineTest, StackFailuresAreTheEnginesErrorsAndChangeNothing) {
    // Presence never starts the stack.
    EXPECT_EQ(sip::unsubscribe_blf(*engine_, "201").message(), "invalid argument: buddy 201 not found");
    EXPECT_EQ(fake_->creates, 0);
    register_account();
    fake_->fail_add_lamp = sipstack::kEInvalidUri;
    // The stack's status code is passed on in the message, and the failed attempt must leave no
    // entry in the map, since there is no lamp id to go with it.
    EXPECT_EQ(sip::subscribe_blf(*engine_, "acc1", "201").message(), "pjsua returned error 171039");
    EXPECT_TRUE(engine_->lamp_ids().get().empty());
    // The fake is still set to fail here, so getting the account error shows that the account is
    // looked up before the stack is asked for a lamp.
    EXPECT_EQ(sip::subscribe_blf(*engine_, "nobody", "201").message(), "account nobody not found");
}

TEST_F(PresenceEngineTest, ContactLampsGoThroughTheEngine) {
    register_account();
    auto lamps = sip::engine_blf_subscriptions(*engine_);
    database::Contact contact;
    contact.id = "c1";
    contact.name = "Bob";
    contact.extension = "202";
    contact.blf_enabled = true;
    contact.source = "local";
    // Saving a contact with its lamp enabled subscribes its extension through the account given
    // here.
    ASSERT_TRUE(commands::save_contact(contact, std::string("acc1"), *lamps, db()));
    EXPECT_EQ(lamp_uris(), std::vector<std::string>{"sip:202@pbx"});
    // Only the contact's id is passed, so the extension to unsubscribe has to come from the stored
    // contact. The lamp must leave both the stack and the engine's map.
    ASSERT_TRUE(commands::delete_contact("c1", *lamps, db()));
    EXPECT_EQ(fake_->deleted_lamps.size(), 1u);
    EXPECT_TRUE(engine_->lamp_ids().get().empty());
}

}  // namespace
