// Calls on a stack in memory: the order of the call events, the history row
// of each ended call, caller names and numbers, do-not-disturb, auto-answer,
// conference links, transfer reports and the calls still up at shutdown.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "database/account_records.h"
#include "database/call_history.h"
#include "database/contacts.h"
#include "database/settings.h"
#include "api/events.h"
#include "sip/accounts.h"
#include "sip/audio_level_poller.h"
#include "sip/auto_answer.h"
#include "sip/call_events.h"
#include "sip/calls.h"
#include "sip/engine.h"
#include "sip/recording.h"
#include "sip/trace.h"
#include "support/fake_stack.h"
#include "support/store_fixture.h"

namespace {

using sipstack::CallMediaStatus;
using sipstack::FakeStack;
using sipstack::InviteState;

// Both the filter for the lookups in CallApp::emit and the list that the test of known calls must
// cover completely: that test compares this set with the events it saw, so a name added here needs
// a step there that raises it.
const std::set<std::string> kCallEvents = {"sip:call_state_changed", "sip:incoming_call", "sip:transfer_status",
                                           "sip:audio_level", "sip:recording_state"};

// Stands in for the user interface and records what the engine sends it. Window requests are
// recorded and then fail, notifications are recorded, and with `watched` set the call events are
// also checked against the engine while they are being emitted.
class CallApp final : public orl::AppHandle {
public:
    void emit(const std::string& event, nlohmann::ordered_json payload) override {
        // Asked while the event is being emitted: the engine holds no lock of
        // its own here, and the call must be one it knows.
        const bool checked = watched && kCallEvents.count(event);
        std::optional<std::string> unknown;
        if (checked) {
            // A payload without a callId yields the empty string, which the lookup refuses, so a
            // missing id is recorded as an unknown call too.
            const std::string call_id = payload.value("callId", "");
            if (auto info = sip::get_call_info(*watched, call_id); !info) unknown = event + " " + info.message();
        }
        // Taken after the lookup and not before it: std::mutex cannot be locked twice by one
        // thread, so an engine that came back into this object during the lookup would deadlock.
        std::lock_guard lock(mutex);
        // The payload is an ordered_json, so it keeps the order in which the engine wrote its
        // fields. Tests that compare a dump therefore check that order as well.
        events.emplace_back(event, payload);
        if (checked) checked_events.insert(event);
        if (unknown) unknown_calls.push_back(*unknown);
    }
    // An event has a listener unless it is named in `unheard`, so tests that leave the set alone
    // receive everything. The engine asks this before it sends levels or traces.
    bool listens(std::string_view event) const override {
        std::lock_guard lock(mutex);
        return !unheard.count(std::string(event));
    }
    orl::Status show_main_window() override { return step("show"); }
    orl::Status unminimize_main_window() override { return step("unminimize"); }
    orl::Status focus_main_window() override { return step("focus"); }
    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex);
        notifications.emplace_back(title, body);
    }
    orl::Result<std::filesystem::path> app_data_dir() override { return std::filesystem::path("/tmp"); }
    orl::Result<std::filesystem::path> documents_dir() override { return std::filesystem::path("/tmp"); }
    orl::Result<std::filesystem::path> home_dir() override { return std::filesystem::path("/tmp"); }

    // The step is recorded before the error is returned. A test that finds "show", "unminimize"
    // and "focus" thus also knows that one failing did not keep the next from being tried.
    orl::Status step(const char* name) {
        std::lock_guard lock(mutex);
        window_steps.push_back(name);
        return orl::make_error("no window");  // failures are ignored
    }

    // Mutable because listens() is const and still has to lock.
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    // The events no page listens to.
    std::set<std::string> unheard;
    std::vector<std::pair<std::string, std::string>> notifications;
    // Borrowed, not owned, and null unless a test sets it.
    std::vector<std::string> window_steps;
    // When set, every call event's callId is looked up in this engine as it is emitted.
    sip::Engine* watched = nullptr;
    std::set<std::string> checked_events;
    // Holds the event name with the lookup's message, so comparing it with an empty list prints
    // what went wrong.
    std::vector<std::string> unknown_calls;
};

// A real engine on the fixture's database, with a stack in memory and a clock that stands still
// until a test moves it. Tests drive the peer's side through `fake_`, the user's side through the
// sip functions, and read the outcome from `app_`, the history rows and the call records.
class CallTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        app_ = std::make_shared<CallApp>();
        sip::EngineOptions options;
        // Time passes when a test assigns `now_`, so answer times and durations are exact numbers
        // and no test has to sleep.
        options.clock_seconds = [this] { return now_.load(); };
        // The engine owns the stack it gets here. `fake_` is a borrowed view of the same object
        // and becomes valid when the engine calls this factory, so it must not be used before the
        // stack is started.
        options.make_stack = [this] {
            auto fake = std::make_unique<FakeStack>();
            fake_ = fake.get();
            return fake;
        };
        options.events = api::app_event_sink(app_);
        engine_ = std::make_unique<sip::Engine>(app_, db(), options);
        ASSERT_TRUE(sip::start_stack(*engine_));
        database::AccountConfig account;
        account.id = "a1";
        account.sip_user = "alice";
        account.sip_domain = "pbx";
        account.sip_password = "pw";
        ASSERT_TRUE(sip::add_account(*engine_, account));
        // There is one account, so the first key in the fake's table is the number the stack gave
        // to "a1".
        acc_id_ = fake_->accounts.begin()->first;
        // Starting and adding the account raise events of their own. Dropping them lets a test
        // expect its first event at index 0.
        app_->events.clear();
    }
    // The engine has to go first. Its clock reads `now_`, which is declared after `engine_` and
    // would be destroyed before it if the members were left to their usual order.
    void TearDown() override { engine_.reset(); }

    // "event:state" for call state changes, the event name otherwise, with the
    // callId each one carried.
    std::vector<std::pair<std::string, std::string>> call_events() {
        // Events other than state changes and announcements are left out, so a recording or a
        // level in between does not disturb the counts and orders the tests expect.
        std::lock_guard lock(app_->mutex);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& [name, payload] : app_->events) {
            if (name == "sip:call_state_changed")
                out.emplace_back("state:" + payload["state"].get<std::string>(), payload["callId"]);
            else if (name == "sip:incoming_call")
                out.emplace_back("incoming_call", payload["callId"]);
        }
        return out;
    }

    std::vector<database::CallHistoryEntry> rows() {
        auto listed = database::list_call_history(std::nullopt, std::nullopt, -1, 0, db());
        EXPECT_TRUE(listed) << listed.message();
        // A failed query gives an empty list, so a caller that asserts the number of rows stops
        // there and does not index into nothing.
        return listed ? *listed : std::vector<database::CallHistoryEntry>{};
    }

    std::size_t active_calls() { return engine_->calls().size(); }

    // Returns a copy of the record as it is now. Later reports do not reach that copy, which is
    // why tests ask again after each step.
    sip::CallRecord record(const std::string& call_id) { return engine_->calls().find(call_id).value(); }

    // An outbound call to 1001, answered and with its media up on `slot`.
    std::pair<std::string, int> answered_outbound_call(int slot = 2) {
        // A placed call has two names: the engine's id, which the sip functions take, and the
        // stack's number, by which the fake reports on it. Both are returned. The slot is the
        // call's port on the conference bridge, so calls that are up together need different ones.
        auto call_id = sip::make_call(*engine_, "a1", "1001", std::nullopt);
        EXPECT_TRUE(call_id) << call_id.message();
        const int stack_id = record(*call_id).stack_call_id;
        fake_->set_call_state(stack_id, InviteState::Confirmed);
        fake_->set_media(stack_id, CallMediaStatus::Active, slot);
        return {*call_id, stack_id};
    }

    // The contact's id is derived from the phone, for example "c-3003", so contacts with different
    // phones do not replace one another. A failed assertion leaves this helper but not the test
    // that called it.
    void add_contact(const std::string& name, const std::string& phone) {
        database::Contact contact;
        contact.id = "c-" + phone;
        contact.name = name;
        contact.phone = phone;
        ASSERT_TRUE(database::upsert_contact(contact, db()));
    }

    std::shared_ptr<CallApp> app_;
    std::unique_ptr<sip::Engine> engine_;
    FakeStack* fake_ = nullptr;
    // The stack's number for account "a1". Adding 7 to it gives tests a number that belongs to no
    // account.
    int acc_id_ = -1;
    std::atomic<std::int64_t> now_{1000};
};

TEST(SipUriUser, ReadsOnlyTheAddressNeverTheDisplayName) {
    // The address is what stands in the angle brackets outside a quoted name, or the whole text
    // when there are none. A sip or sips scheme is dropped whatever its case, while tel stays part
    // of the result. The user then runs to the '@', so "2001;x=y" keeps its parameter and
    // "<sip:@host>" gives an empty user.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"Ana Maria\" <sip:2001@host;transport=tcp>", "2001"},
        {"<sip:2001>", "2001"},
        {"sip:2001@host", "2001"},
        {"tel:2001", "tel:2001"},
        {"<tel:2001>", "tel:2001"},
        {"abc", "abc"},
        {"<sip:100>>", "100"},
        {"<sip:2001;x=y@host>", "2001;x=y"},
        {"<sips:2001@host>", "2001"},
        {"SIP:2001@host", "2001"},
        {"<sip:@host>", ""},
        // A display name that looks like a number does not become one.
        {"\"sip:911@x\" <sip:2001@h>", "2001"},
        {"sip:911@x <sip:2001@h>", "2001"},
        {"\"a<sip:911@x>\" <sip:2001@h>;tag=1", "2001"},
    };
    for (const auto& [text, user] : cases) EXPECT_EQ(sip::sip_uri_user(text), user) << text;
}

TEST_F(CallTest, OutgoingCallEventsComeInOrderAndTheRowExistsWhenHangupReturns) {
    auto call_id = sip::make_call(*engine_, "a1", "1001", std::nullopt);
    ASSERT_TRUE(call_id) << call_id.message();
    ASSERT_EQ(fake_->made_calls.size(), 1u);
    // The bare number was completed with the domain of the account, "pbx".
    EXPECT_EQ(fake_->made_calls[0], std::make_pair(acc_id_, std::string("sip:1001@pbx")));
    // The fake numbers its calls from 0, as the SIP call id "out-0@fake" checked below also shows.
    const int stack_id = 0;
    EXPECT_EQ(record(*call_id).direction, "outbound");
    EXPECT_EQ(record(*call_id).account_id, "a1");

    fake_->set_call_state(stack_id, InviteState::Early);
    fake_->set_call_state(stack_id, InviteState::Connecting);
    // The clock moves before the report, because the answer time is read when Confirmed arrives.
    // With the end at 1075 this gives a duration of 1075 - 1010 = 65 seconds.
    now_ = 1010;
    fake_->set_call_state(stack_id, InviteState::Confirmed);
    fake_->set_media(stack_id, CallMediaStatus::Active, 4);
    fake_->set_media(stack_id, CallMediaStatus::LocalHold, 4);
    now_ = 1075;
    ASSERT_TRUE(sip::hangup_call(*engine_, *call_id));

    // Hanging up reported the end inside the stack call; the row is there now.
    const auto got = rows();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, *call_id);
    EXPECT_EQ(got[0].direction, "outbound");
    // The number as dialled, without the domain that was added for the stack.
    EXPECT_EQ(got[0].remote_number, "1001");
    EXPECT_EQ(got[0].answered_at, "1010");
    EXPECT_EQ(got[0].ended_at, "1075");
    EXPECT_EQ(got[0].duration_seconds, 65);
    EXPECT_EQ(got[0].sip_call_id, "out-0@fake");
    EXPECT_EQ(got[0].account_id, "a1");

    const auto events = call_events();
    // "calling" comes twice, from placing the call and from Connecting, which has no name of its
    // own. "active" comes twice as well, once for Confirmed and once for the active media. The
    // last one is raised by the hang-up.
    const std::vector<std::string> expected = {"state:calling", "state:ringing", "state:calling", "state:active",
                                               "state:active",  "state:held",    "state:ended"};
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].first, expected[i]) << i;
        // The first "calling" too, raised inside make-call, names the call.
        EXPECT_EQ(events[i].second, *call_id) << i;
    }
    // Port 0 is the bridge's sound device. The active media linked it with the call's slot 4 in
    // both directions, and the hold added no link.
    EXPECT_EQ(fake_->port_links, (std::vector<std::pair<int, int>>{{4, 0}, {0, 4}}));
    EXPECT_EQ(active_calls(), 0u);
    EXPECT_TRUE(app_->notifications.empty());
}

TEST_F(CallTest, TheEndOfAnOutgoingCallThatFailedCarriesItsStatusAndNoOtherEndDoes) {
    // The end event of a call, as the page receives it.
    auto ended_payload = [this](const std::string& call_id) {
        std::lock_guard lock(app_->mutex);
        for (const auto& [name, payload] : app_->events)
            if (name == "sip:call_state_changed" && payload["callId"] == call_id && payload["state"] == "ended")
                return payload.dump();
        // A call without an end event gives a readable mismatch in place of a crash.
        return std::string("none");
    };
    // Placed, ringing, then ended by the stack with `status`.
    auto ended_with = [this](int status, const std::string& text) {
        auto call_id = sip::make_call(*engine_, "a1", "1001", std::nullopt);
        EXPECT_TRUE(call_id) << call_id.message();
        const int stack_id = record(*call_id).stack_call_id;
        fake_->set_call_state(stack_id, InviteState::Early);
        // The status goes into the fake before the state change, because the engine takes it while
        // handling the Disconnected report.
        fake_->calls[stack_id].last_status = status;
        fake_->calls[stack_id].last_status_text = text;
        fake_->set_call_state(stack_id, InviteState::Disconnected);
        return *call_id;
    };
    const std::string busy = ended_with(486, "Busy Here");
    // nlohmann::json sorts its keys while the engine's payload keeps its own order. The two dumps
    // can be equal because callId, state, statusCode, statusText is both.
    EXPECT_EQ(ended_payload(busy),
              nlohmann::json({{"callId", busy}, {"state", "ended"}, {"statusCode", 486}, {"statusText", "Busy Here"}})
                  .dump());
    // A peer's reason phrase is outside text: cleaned like any other.
    const std::string odd = ended_with(503, "Down\x01 for\tnow");
    // JSON writes the control character as an escape, so the search is for the escaped text. The
    // status code must survive the cleaning of the phrase.
    EXPECT_EQ(ended_payload(odd).find("\\u0001"), std::string::npos);
    EXPECT_NE(ended_payload(odd).find("\"statusCode\":503"), std::string::npos);
    // Our own cancel, as the stack words it, is no failure.
    const std::string cancelled = ended_with(487, "Request Terminated");
    EXPECT_EQ(ended_payload(cancelled), nlohmann::json({{"callId", cancelled}, {"state", "ended"}}).dump());

    // The user's hang-up of a ringing call says nothing, whatever status the stack last had.
    auto ringing = sip::make_call(*engine_, "a1", "1002", std::nullopt);
    ASSERT_TRUE(ringing);
    const int ringing_stack = record(*ringing).stack_call_id;
    // A failure status is planted so that leaving it out can be blamed on the user's hang-up and
    // not on there being none.
    fake_->calls[ringing_stack].last_status = 480;
    ASSERT_TRUE(sip::hangup_call(*engine_, *ringing));
    EXPECT_EQ(ended_payload(*ringing), nlohmann::json({{"callId", *ringing}, {"state", "ended"}}).dump());

    // Nor does the end of an answered call, or of a call that came in.
    auto [answered, answered_stack] = answered_outbound_call();
    // Again a status that would count as a failure had the call still been ringing. After an
    // answer it must not reach the page.
    fake_->calls[answered_stack].last_status = 408;
    fake_->set_call_state(answered_stack, InviteState::Disconnected);
    EXPECT_EQ(ended_payload(answered), nlohmann::json({{"callId", answered}, {"state", "ended"}}).dump());
    const int in_stack = fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");
    // An incoming call's id is made by the engine and first seen in its announcement, so it is
    // taken from the newest event.
    const std::string in_id = call_events().back().second;
    fake_->calls[in_stack].last_status = 486;
    fake_->set_call_state(in_stack, InviteState::Disconnected);
    EXPECT_EQ(ended_payload(in_id), nlohmann::json({{"callId", in_id}, {"state", "ended"}}).dump());
}

TEST_F(CallTest, ReportsArrivingBeforeMakeCallReturnsBelongToTheCall) {
    // The peer rings, answers and hangs up before make-call has returned.
    fake_->during_make_call = [this](int stack_id) {
        // The hook runs inside the fake's make-call. The engine has not yet been given the stack's
        // number as a return value, so it must match these reports to the call it is placing by
        // other means.
        fake_->set_call_state(stack_id, InviteState::Early);
        now_ = 1010;
        fake_->set_call_state(stack_id, InviteState::Confirmed);
    };
    auto call_id = sip::make_call(*engine_, "a1", "1001", std::nullopt);
    ASSERT_TRUE(call_id) << call_id.message();
    EXPECT_EQ(active_calls(), 1u);
    // The answer was reported at 1010, inside make-call. Finding it here shows that nothing
    // written after the stack returned has reset the record.
    EXPECT_EQ(record(*call_id).answered_at, "1010");
    const auto events = call_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], std::make_pair(std::string("state:calling"), *call_id));
    EXPECT_EQ(events[1], std::make_pair(std::string("state:ringing"), *call_id));
    EXPECT_EQ(events[2], std::make_pair(std::string("state:active"), *call_id));

    // A call ended before make-call returned still leaves its row.
    fake_->during_make_call = [this](int stack_id) { fake_->set_call_state(stack_id, InviteState::Disconnected); };
    // The call is over by the time make_call returns, yet that is no failure: the caller gets its
    // id, and the history is where the call is found.
    auto ended = sip::make_call(*engine_, "a1", "1002", std::nullopt);
    ASSERT_TRUE(ended) << ended.message();
    const auto got = rows();
    // The first call is still up and has no row yet, so the one row belongs to the second.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].remote_number, "1002");
    EXPECT_EQ(got[0].direction, "outbound");
}

// Each call event names a call that get_call_info answers for at the moment
// it is emitted: from the first "calling" of a placed call (and a call that
// rings, is answered and ends before make-call returns) through the events
// of a live call, refusals, the stack's own calls, and the calls that
// shutdown ends.
TEST_F(CallTest, EveryCallEventNamesACallTheEngineKnowsWhenItIsEmitted) {
    // From here on emit looks up the call of each call event. A record removed before its "ended"
    // was emitted would show up in unknown_calls.
    app_->watched = engine_.get();

    // A call with all its events: ringing, answer, media, hold, a recording,
    // its levels, a transfer report, the end by our hang-up.
    auto [call_id, stack_id] = answered_outbound_call(2);
    // An Early report on an answered call is unusual, but it raises a "ringing" event while the
    // call is watched.
    fake_->set_call_state(stack_id, InviteState::Early);
    fake_->set_media(stack_id, CallMediaStatus::LocalHold, 2);
    fake_->set_media(stack_id, CallMediaStatus::Active, 2);
    ASSERT_TRUE(sip::start_recording(*engine_, call_id, (dir_ / "known.wav").string(), false));
    // Keyed by slot: the call has slot 2, so the poll finds these levels and raises
    // sip:audio_level.
    fake_->signal_levels[2] = {10, 20};
    EXPECT_EQ(sip::poll_audio_levels(*engine_), 1u);
    fake_->report_transfer(stack_id, 180, "Ringing", false, nullptr);
    ASSERT_TRUE(sip::hangup_call(*engine_, call_id));

    // Whole lives inside make-call: the first report the stack raises, or a
    // later one when the first never came.
    for (const bool first_report : {true, false}) {
        SCOPED_TRACE(first_report ? "calling reported" : "calling not reported");
        // Without the first report the engine has to connect the call with its record at Early,
        // which then is the first it hears from the stack.
        fake_->report_calling_on_make = first_report;
        fake_->during_make_call = [this](int placed) {
            fake_->set_call_state(placed, InviteState::Early);
            fake_->set_call_state(placed, InviteState::Confirmed);
            fake_->set_media(placed, CallMediaStatus::Active, 3);
            fake_->set_call_state(placed, InviteState::Disconnected);
        };
        app_->events.clear();
        auto quick = sip::make_call(*engine_, "a1", "1002", std::nullopt);
        ASSERT_TRUE(quick) << quick.message();
        const auto events = call_events();
        // Reported in full, the life is calling, ringing, active for the answer, active for the
        // media, and ended: five events. Without the first report four remain.
        ASSERT_EQ(events.size(), first_report ? 5u : 4u);
        for (const auto& [name, id] : events) EXPECT_EQ(id, *quick) << name;
    }
    // The hook must go before the next placed call. Left in place, it would end the call that
    // shutdown is meant to find still up.
    fake_->during_make_call = nullptr;
    fake_->report_calling_on_make = true;

    // Offered calls: answered and ended by the caller, refused under
    // do-not-disturb, refused for reaching no account of ours.
    int in = fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");
    // The announcement is the newest event and carries the id to answer.
    ASSERT_TRUE(sip::answer_call(*engine_, call_events().back().second));
    fake_->set_call_state(in, InviteState::Confirmed);
    fake_->set_call_state(in, InviteState::Disconnected);
    ASSERT_TRUE(sip::set_dnd(*engine_, true));
    fake_->add_incoming_call(acc_id_, "<sip:2002@host>", "in-2");
    // Switched off again, or the call to no account would be refused in place of ringing.
    ASSERT_TRUE(sip::set_dnd(*engine_, false));
    // A call to no account's user rings, and its caller gives up.
    const int stranger = fake_->add_incoming_call(acc_id_ + 7, "<sip:2003@host>", "in-3");
    fake_->set_call_state(stranger, InviteState::Disconnected);

    // Calls the stack made itself, for a transfer and taking over a call.
    for (const InviteState first : {InviteState::Calling, InviteState::Connecting}) {
        // The call is put into the fake's table by hand, since no engine function placed it and no
        // invitation announced it. Ids 50 and 51 keep clear of those the fake counts up from 0.
        sipstack::CallInfo info;
        info.id = first == InviteState::Calling ? 50 : 51;
        info.acc_id = acc_id_;
        info.remote_info = "<sip:3003@pbx>";
        fake_->calls[info.id] = info;
        fake_->set_call_state(info.id, first);
        fake_->set_call_state(info.id, InviteState::Confirmed);
        fake_->set_call_state(info.id, InviteState::Disconnected);
    }

    // Shutdown ends a recorded call still up; the stack's goodbye still names it.
    auto [last, last_stack_id] = answered_outbound_call(4);
    ASSERT_TRUE(sip::start_recording(*engine_, last, (dir_ / "last.wav").string(), true));
    // What follows must come from the shutdown alone, so the record of the call's start is
    // dropped.
    app_->events.clear();
    sip::shutdown_engine(*engine_);
    // One end for the call: the stack's goodbye during shutdown must not raise a second.
    EXPECT_EQ(call_events(), (std::vector<std::pair<std::string, std::string>>{{"state:ended", last}}));
    ASSERT_GE(app_->events.size(), 2u);
    // On shutdown the recording is closed before the end of the call is reported. An ordinary
    // hang-up of a recorded call reports them the other way round.
    EXPECT_EQ(app_->events[0].first, "sip:recording_state");

    // Set equality makes sure the scenario really raised each of the five kinds. Without it, the
    // empty list of unknown calls could mean that too little was looked up.
    EXPECT_EQ(app_->checked_events, kCallEvents);
    EXPECT_EQ(app_->unknown_calls, std::vector<std::string>{});
}

// Calls the stack makes on its own (one placed for a transfer the peer asked
// of us, first reported calling; one taking over an accepted call, first
// reported connecting) get the record and the history row of their direction.
TEST_F(CallTest, CallsTheStackMadeItselfAreRecordedByTheirFirstReport) {
    // The address used below has no display name, so the name must come from the contacts.
    add_contact("Carol", "3003");
    struct Case {
        const char* name;
        InviteState first;
        const char* direction;
    };
    // The first state the engine hears decides the direction: Calling means that we placed the
    // call, Connecting that we are taking one over.
    const std::vector<Case> cases = {{"placed for a transfer", InviteState::Calling, "outbound"},
                                     {"taking over a call", InviteState::Connecting, "inbound"}};
    int stack_id = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sipstack::CallInfo info;
        info.id = ++stack_id;
        info.acc_id = acc_id_;
        info.call_id = "stack-" + std::to_string(stack_id) + "@fake";
        info.remote_info = "<sip:3003@pbx>";
        fake_->calls[stack_id] = info;
        fake_->set_call_state(stack_id, c.first);
        // The engine chose its own id when the first report came, so the stack's number is the way
        // to find it.
        auto call_id = sip::find_call_by_stack_id(*engine_, stack_id);
        ASSERT_TRUE(call_id);
        EXPECT_EQ(record(*call_id).direction, c.direction);
        EXPECT_EQ(record(*call_id).remote_name, "Carol");
        EXPECT_EQ(record(*call_id).account_id, "a1");
        fake_->set_call_state(stack_id, InviteState::Confirmed);
        fake_->set_call_state(stack_id, InviteState::Disconnected);
        EXPECT_EQ(active_calls(), 0u);
        const auto got = rows();
        // The second round finds two rows, so the row is looked up by call id and not by position.
        const auto row = std::find_if(got.begin(), got.end(), [&](const auto& r) { return r.id == *call_id; });
        ASSERT_NE(row, got.end());
        EXPECT_EQ(row->direction, c.direction);
        EXPECT_EQ(row->remote_number, "3003");
    }
    // One row per call, although three reports came for each.
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(CallTest, IncomingCallIsAnnouncedAnsweredAndEnded) {
    // Display name, user and a tag after the closing bracket: the announcement must carry the
    // first two and nothing of the tag.
    const int stack_id = fake_->add_incoming_call(acc_id_, "\"Ana Maria\" <sip:2001@host>;tag=x", "in-1@peer");
    auto events = call_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "incoming_call");
    const std::string call_id = events[0].second;
    // The dump fixes the names and the order of the fields. answerAfterSeconds is null because no
    // answer by header is waiting.
    EXPECT_EQ(app_->events[0].second.dump(),
              nlohmann::ordered_json(
                  {{"callId", call_id}, {"remoteNumber", "2001"}, {"remoteName", "Ana Maria"}, {"accountId", "a1"},
                   {"answerAfterSeconds", nullptr}})
                  .dump());
    // The window and the notification follow once the call rings.
    EXPECT_TRUE(app_->window_steps.empty());
    EXPECT_TRUE(app_->notifications.empty());
    // Runs what the engine scheduled while handling the invitation. Until then the page alone
    // knows of the call.
    fake_->run_timers();
    EXPECT_EQ(app_->window_steps, (std::vector<std::string>{"show", "unminimize", "focus"}));
    // With no language stored the titles are the Portuguese ones.
    EXPECT_EQ(app_->notifications,
              (std::vector<std::pair<std::string, std::string>>{{"Chamada recebida", "Ana Maria"}}));
    EXPECT_EQ(record(call_id).account_id, "a1");

    ASSERT_TRUE(sip::answer_call(*engine_, call_id));
    EXPECT_EQ(fake_->answers, (std::vector<std::pair<int, unsigned>>{{stack_id, 200}}));
    fake_->set_call_state(stack_id, InviteState::Confirmed);
    fake_->set_call_state(stack_id, InviteState::Disconnected);  // the caller's BYE

    events = call_events();
    std::vector<std::string> names;
    for (const auto& [name, id] : events) {
        names.push_back(name);
        EXPECT_EQ(id, call_id);
    }
    // "calling" comes from the answer, which moves the fake's call to Connecting. "active" follows
    // when the stack confirms, not when the user answers.
    EXPECT_EQ(names, (std::vector<std::string>{"incoming_call", "state:calling", "state:active", "state:ended"}));
    const auto got = rows();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].direction, "inbound");
    EXPECT_EQ(got[0].remote_name, "Ana Maria");
    EXPECT_EQ(got[0].sip_call_id, "in-1@peer");
}

TEST_F(CallTest, HistoryRowsOfUnansweredCalls) {
    // Rejected by the user while ringing: missed, one notification.
    int stack_id = fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");
    const std::string missed_id = call_events().back().second;
    // Drops what the call's arrival may have raised, so that the list holds what came from its
    // end.
    app_->notifications.clear();
    ASSERT_TRUE(sip::hangup_call(*engine_, missed_id));
    // The user's hang-up passes code 0 and leaves the status to the stack, unlike the refusals
    // elsewhere, which name 486 or 500.
    EXPECT_EQ(fake_->hangup_codes.back(), std::make_pair(stack_id, 0u));
    // Refused by the other party: stays outbound, no notification.
    auto out_id = sip::make_call(*engine_, "a1", "sip:2002@host;transport=udp", std::nullopt);
    ASSERT_TRUE(out_id);
    fake_->set_call_state(record(*out_id).stack_call_id, InviteState::Disconnected);
    // Cancelled by the caller before an answer, with notif.missed off.
    ASSERT_TRUE(database::settings::set_value("notif.missed", " false ", db()));
    // The setting was stored with blanks around "false" and must still switch off the notification
    // for this call.
    stack_id = fake_->add_incoming_call(acc_id_, "<sip:2003@host>", "in-3");
    fake_->set_call_state(stack_id, InviteState::Disconnected);

    std::vector<std::string> missed_bodies;
    for (const auto& [title, body] : app_->notifications)
        if (title == "Chamada perdida") missed_bodies.push_back(body);
    // Three calls ended unanswered, but 2002 was ours and 2003 came after the setting was switched
    // off.
    EXPECT_EQ(missed_bodies, std::vector<std::string>{"2001"});
    // Keyed by number, so the checks do not depend on the order in which the history lists its
    // rows.
    std::map<std::string, database::CallHistoryEntry> by_number;
    for (auto& row : rows()) by_number[row.remote_number] = row;
    ASSERT_EQ(by_number.size(), 3u);
    EXPECT_EQ(by_number["2001"].direction, "missed");
    // A destination given as a URI loses its scheme and parameters but keeps its host, unlike a
    // plain number.
    EXPECT_EQ(by_number["2002@host"].direction, "outbound");
    EXPECT_EQ(by_number["2003"].direction, "missed");
    for (auto& [number, row] : by_number) {
        EXPECT_EQ(row.duration_seconds, 0) << number;
        EXPECT_EQ(row.answered_at, std::nullopt) << number;
        // The SIP call id is absent from the rows of unanswered calls, even where the stack had
        // one, such as "in-1".
        EXPECT_EQ(row.sip_call_id, std::nullopt) << number;
    }
}

TEST_F(CallTest, SettingFlag) {
    // Just the text "false", with blanks trimmed, switches a flag off. The quoted form, other
    // case, "no", the empty text and a missing setting all leave it on.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, true}, {"true", true},      {"false", false}, {" false\n", false},
        {"\"false\"", true},  {"FALSE", true},     {"", true},       {"no", true},
    };
    for (const auto& [value, flag] : cases) {
        if (value)
            ASSERT_TRUE(database::settings::set_value("notif.missed", *value, db()));
        else
            ASSERT_TRUE(database::settings::delete_value("notif.missed", db()));
        EXPECT_EQ(sip::setting_flag("notif.missed", db()), flag) << value.value_or("(absent)");
    }
}

TEST_F(CallTest, PopupSwitchedOffStillAnnouncesTheCallToTheInterface) {
    ASSERT_TRUE(database::settings::set_value("notif.popup", "false", db()));
    fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");
    // The setting governs the window and the notification, while the event for the page is sent
    // regardless.
    EXPECT_EQ(call_events().size(), 1u);
    EXPECT_TRUE(app_->window_steps.empty());
    EXPECT_TRUE(app_->notifications.empty());
}

TEST_F(CallTest, CallerNumberAndName) {
    add_contact("Contato 2001", "2001");
    struct Case {
        std::string remote;
        std::string number;
        nlohmann::ordered_json name;
    };
    // The caller's own display name wins over the contact. One that is empty, or is once the
    // forbidden "<>" has been cleaned away, falls back to the contact, and with no contact the
    // name is null. A number-like display name is shown as a name but does not change the number.
    // 200 characters are cut to 128.
    const std::vector<Case> cases = {
        {"\"Ana Maria\" <sip:2001@host>", "2001", "Ana Maria"},
        {"<sip:2001@host>", "2001", "Contato 2001"},
        {"sip:2001@host", "2001", "Contato 2001"},
        {"\"\" <sip:2001@host>", "2001", "Contato 2001"},
        {"\"<>\" <sip:2001@host>", "2001", "Contato 2001"},
        {"\"sip:911@x\" <sip:2001@host>", "2001", "sip:911@x"},
        {"<sips:2001@host>", "2001", "Contato 2001"},
        {"<sip:3001@host>", "3001", nullptr},
        {"\"" + std::string(200, 'n') + "\" <sip:3001@host>", "3001", std::string(128, 'n')},
    };
    for (const auto& c : cases) {
        app_->events.clear();
        const int stack_id = fake_->add_incoming_call(acc_id_, c.remote, "id-" + c.remote);
        ASSERT_EQ(app_->events.size(), 1u) << c.remote;
        const auto& payload = app_->events[0].second;
        EXPECT_EQ(payload["remoteNumber"], c.number) << c.remote;
        EXPECT_EQ(payload["remoteName"], c.name) << c.remote;
        // Ends the call, so each row starts with no other call up.
        fake_->set_call_state(stack_id, InviteState::Disconnected);
    }
}

TEST_F(CallTest, DoNotDisturbRefusesWith486AndLeavesNoRow) {
    ASSERT_TRUE(sip::set_dnd(*engine_, true));
    // Auto-answer at once is switched on too, to show that do-not-disturb comes first.
    ASSERT_TRUE(sip::set_auto_answer_delay(*engine_, 0));
    EXPECT_TRUE(sip::dnd_enabled(*engine_));
    const int stack_id = fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");
    EXPECT_EQ(fake_->hangup_codes, (std::vector<std::pair<int, unsigned>>{{stack_id, 486}}));
    const auto events = call_events();
    // No announcement was made, so the page hears of the refused call just by its end.
    ASSERT_EQ(events.size(), 1u);  // the refusal's own "ended"
    EXPECT_EQ(events[0].first, "state:ended");
    EXPECT_TRUE(app_->notifications.empty());
    EXPECT_TRUE(fake_->answers.empty());
    EXPECT_EQ(active_calls(), 0u);
    // A refused call is not a missed one: it leaves nothing in the history.
    EXPECT_TRUE(rows().empty());
}

TEST_F(CallTest, NotificationsSpeakTheLanguageTheInterfaceStored) {
    using Titles = std::pair<std::string, std::string>;
    // Stored values are JSON text, hence the inner quotes. A regional tag such as "en-US" is read
    // by its language, and a language without texts, here "fr", falls back to Portuguese. The row
    // without a value must stay first, because no row removes the setting again.
    const std::vector<std::pair<std::optional<std::string>, Titles>> cases = {
        {std::nullopt, {"Chamada recebida", "Chamada perdida"}},
        {"\"pt-BR\"", {"Chamada recebida", "Chamada perdida"}},
        {"\"en\"", {"Incoming call", "Missed call"}},
        {"\"en-US\"", {"Incoming call", "Missed call"}},
        {"\"es\"", {"Llamada entrante", "Llamada perdida"}},
        {"\"fr\"", {"Chamada recebida", "Chamada perdida"}},
    };
    int n = 0;
    for (const auto& [stored, titles] : cases) {
        SCOPED_TRACE(stored.value_or("(none)"));
        if (stored) ASSERT_TRUE(database::settings::set_value("appearance.lang", *stored, db()));
        app_->notifications.clear();
        // A caller of its own each time: repeats from one caller are announced once.
        const std::string number = std::to_string(2000 + ++n);
        const int pj = fake_->add_incoming_call(acc_id_, "<sip:" + number + "@host>", "lang-" + number);
        // The announcement waits on a timer, so it has to run while the call still rings. Ended
        // first, the call would not have been announced as an incoming one.
        fake_->run_timers();
        fake_->set_call_state(pj, InviteState::Disconnected);  // the caller gives up
        EXPECT_EQ(app_->notifications, (std::vector<Titles>{{titles.first, number}, {titles.second, number}}));
    }
}

TEST_F(CallTest, CallsToNoAccountOfOursRingWithoutAnAccountAndAreNeverAutoAnswered) {
    ASSERT_TRUE(sip::set_auto_answer_delay(*engine_, 0));
    const int pj = fake_->add_incoming_call(acc_id_ + 7, "<sip:2001@host>", "in-1");
    // An unknown account is no reason for a refusal: the user is asked.
    EXPECT_TRUE(fake_->hangup_codes.empty());
    ASSERT_EQ(app_->events.size(), 1u);
    EXPECT_EQ(app_->events[0].first, "sip:incoming_call");
    EXPECT_EQ(app_->events[0].second["accountId"], nullptr);
    // Would also run an auto-answer had one been scheduled, so the empty list of answers below has
    // a meaning.
    fake_->run_timers();
    EXPECT_TRUE(fake_->answers.empty());
    EXPECT_EQ(app_->notifications.back(), std::make_pair(std::string("Chamada recebida"), std::string("2001")));

    fake_->set_call_state(pj, InviteState::Disconnected);  // the caller gives up
    EXPECT_EQ(app_->notifications.back(), std::make_pair(std::string("Chamada perdida"), std::string("2001")));
    const auto got = rows();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].direction, "missed");
    // The row is kept without an account.
    EXPECT_EQ(got[0].account_id, std::nullopt);
}

// A stranger's direct call to the account's own user is the account's, but
// rings for the user: only the PBX's calls find the microphone open.
TEST_F(CallTest, AStrangersCallToTheAccountsUserRingsInsteadOfBeingAutoAnswered) {
    ASSERT_TRUE(sip::set_auto_answer_delay(*engine_, 0));
    // The last two arguments are the address the call came from and whether it came through the
    // account's PBX. False is what sets this call apart from those answered automatically.
    const int pj = fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "direct-1", "192.0.2.7", false);
    ASSERT_EQ(app_->events.size(), 1u);
    EXPECT_NE(app_->events[0].second["accountId"], nullptr);
    fake_->run_timers();
    EXPECT_TRUE(fake_->answers.empty());
    // Neither answered nor refused: it is still ringing after its timers have run.
    EXPECT_EQ(fake_->call(pj).state, InviteState::Incoming);
}

// An INVITE+CANCEL flood from one address, whatever numbers it claims:
// a bounded few missed rows and notifications for the burst, while
// the PBX's callers keep rows of their own; once the source has been quiet
// for the window, its next call counts again.
TEST_F(CallTest, AFloodOfCancelledCallsFromOneSourceLeavesABoundedFewRowsAndNotifications) {
    // A new number with each call tries to pass for a new caller, while the address stays the
    // same.
    for (int n = 0; n < 300; ++n) {
        const int pj = fake_->add_incoming_call(acc_id_, fmt::format("<sip:{}@host>", 3000 + n), fmt::format("f-{}", n),
                                                "192.0.2.9", false);
        fake_->run_timers();
        fake_->set_call_state(pj, InviteState::Disconnected);
        // One second for every tenth call makes 30 seconds for the 300, so the flood stays within
        // one window.
        now_ += n % 10 == 0 ? 1 : 0;
    }
    // Two callers through the PBX right after the flood, with the clock unmoved, so the limits are
    // at their tightest.
    for (const char* number : {"2001", "2002"}) {
        const int pj = fake_->add_incoming_call(acc_id_, fmt::format("<sip:{}@host>", number), number, "10.0.0.1", true);
        fake_->run_timers();
        fake_->set_call_state(pj, InviteState::Disconnected);
    }
    std::map<std::string, int> notes;
    for (const auto& [title, body] : app_->notifications) ++notes[title];
    // The flood's address may call with a few numbers before all its calls are one source.
    EXPECT_EQ(notes["Chamada perdida"], 5);
    // Three of the flood's calls, 3000 to 3002, and the two PBX callers make five. The other 297
    // were folded into the source already announced.
    EXPECT_EQ(notes["Chamada recebida"], 5);
    std::set<std::string> numbers;
    for (const auto& row : rows()) numbers.insert(row.remote_number);
    EXPECT_EQ(numbers, (std::set<std::string>{"3000", "3001", "3002", "2001", "2002"}));

    // Counted from the flood's last call, this leaves the source quiet for longer than the window,
    // so the next call is new again: five rows become six.
    now_ += 61;
    const int pj = fake_->add_incoming_call(acc_id_, "<sip:4000@host>", "later", "192.0.2.9", false);
    fake_->set_call_state(pj, InviteState::Disconnected);
    EXPECT_EQ(rows().size(), 6u);
}

// The same flood from many addresses, one call each: past a few new
// addresses in the window their calls are one source, with one row and one
// notification; the PBX's callers still have their own.
TEST_F(CallTest, AFloodOfCancelledCallsFromManyAddressesLeavesABoundedFewRowsAndNotifications) {
    // The third and fourth parts of the address come from n / 250 and n % 250 + 1. For n = 249
    // that is 0 and 250, for n = 250 it is 1 and 1, so all 400 addresses differ and each part
    // stays valid.
    for (int n = 0; n < 400; ++n) {
        const int pj = fake_->add_incoming_call(acc_id_, fmt::format("<sip:{}@host>", 3000 + n), fmt::format("m-{}", n),
                                                fmt::format("10.1.{}.{}", n / 250, n % 250 + 1), false);
        fake_->run_timers();
        fake_->set_call_state(pj, InviteState::Disconnected);
        // One second for every twentieth call, 20 seconds in all, again inside one window.
        now_ += n % 20 == 0 ? 1 : 0;
    }
    const int pbx_call = fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "pbx-1", "10.0.0.1", true);
    fake_->run_timers();
    fake_->set_call_state(pbx_call, InviteState::Disconnected);
    std::map<std::string, int> notes;
    for (const auto& [title, body] : app_->notifications) ++notes[title];
    // Each of the rows counted below had one notification of either kind.
    EXPECT_EQ(notes["Chamada perdida"], 7);
    EXPECT_EQ(notes["Chamada recebida"], 7);
    EXPECT_EQ(rows().size(), 7u) << "five addresses, the rest together, and the PBX's caller";
}

TEST_F(CallTest, ACallWhoseAnswerCannotBeSentEndsInsteadOfRinging) {
    ASSERT_TRUE(sip::set_auto_answer_delay(*engine_, 0));
    // The call arrives while the stack still works. The failure is switched on afterwards, so it
    // meets the answer and not the invitation.
    const int pj = fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");
    fake_->fail_call_ops = 120111;  // the 200 refused by the socket
    fake_->run_timers();
    // The fake records the attempt even though it fails, which shows that a 200 was tried before
    // the call was given up.
    EXPECT_EQ(fake_->answers, (std::vector<std::pair<int, unsigned>>{{pj, 200}}));
    // Ending with 500 tells the caller that we failed. Left alone, the call would go on ringing
    // with no timer left to answer it.
    EXPECT_EQ(fake_->hangup_codes, (std::vector<std::pair<int, unsigned>>{{pj, 500}}));
    EXPECT_EQ(active_calls(), 0u);
    ASSERT_EQ(rows().size(), 1u);
    // It was not answered in the end, so it counts as missed.
    EXPECT_EQ(rows()[0].direction, "missed");

    // Answered by the user: the same, and the user hears why.
    fake_->fail_call_ops = sipstack::kSuccess;
    // Auto-answer goes off, so the second call waits for the user and its failure can be returned
    // to somebody.
    ASSERT_TRUE(sip::set_auto_answer_delay(*engine_, std::nullopt));
    const int second = fake_->add_incoming_call(acc_id_, "<sip:2002@host>", "in-2");
    const std::string call_id = call_events().back().second;
    fake_->fail_call_ops = 120111;
    // The status returned is that of the failed answer, not of the hang-up that follows it.
    EXPECT_EQ(sip::answer_call(*engine_, call_id).message(), "pjsua returned error 120111");
    EXPECT_EQ(fake_->hangup_codes.back(), std::make_pair(second, 500u));
    EXPECT_EQ(active_calls(), 0u);
}

TEST_F(CallTest, AutoAnswerAnswersFromAStackTimerOfItsDelay) {
    // Zero seconds still goes through a timer, as the empty list of answers right after the
    // invitation shows.
    ASSERT_TRUE(sip::set_auto_answer_delay(*engine_, 0));
    const int stack_id = fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");
    // Not inside the incoming report: the call must ring first.
    EXPECT_TRUE(fake_->answers.empty());
    fake_->run_timers();
    EXPECT_EQ(fake_->answers, (std::vector<std::pair<int, unsigned>>{{stack_id, 200}}));
    EXPECT_EQ(fake_->call(stack_id).state, InviteState::Connecting);
    EXPECT_EQ(call_events().back().first, "state:calling");

    // Switched off: later calls ring for the user.
    ASSERT_TRUE(sip::set_auto_answer_delay(*engine_, 5));
    // Arrives while the delay is 5 seconds and takes a timer of that length. The call after it
    // arrives with auto-answer off.
    const int later = fake_->add_incoming_call(acc_id_, "<sip:2002@host>", "in-2");
    ASSERT_TRUE(sip::set_auto_answer_delay(*engine_, std::nullopt));
    fake_->add_incoming_call(acc_id_, "<sip:2003@host>", "in-3");
    // Each call's announcement follows on a timer of its own, due at once.
    using std::chrono::milliseconds;
    // Per call, the answer's timer comes before the announcement's: 0 and 0 for the first, 5000
    // and 0 for the second. The third has its announcement alone, five timers in all.
    EXPECT_EQ(fake_->timer_delays, (std::vector<milliseconds>{milliseconds(0), milliseconds(0), milliseconds(5000),
                                                               milliseconds(0), milliseconds(0)}));
    // The waiting timer keeps the delay it was given though auto-answer is off now.
    fake_->run_timers();
    // run_timers fires what is pending without waiting, so the five seconds cost no time. The
    // third call is absent because it had no answer timer.
    EXPECT_EQ(fake_->answers, (std::vector<std::pair<int, unsigned>>{{stack_id, 200}, {later, 200}}));
}

TEST_F(CallTest, AutoAnswerAnswersOnlyTheRingingCallItWasStartedFor) {
    // Auto-answer is off here. The tests call the timer's function themselves, with the stack's
    // number and SIP call id a timer would have kept.
    const int stack_id = fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");
    // The stack's id now names another SIP call: left alone.
    sip::auto_answer_due_call(*engine_, stack_id, "in-0");
    // Stack numbers are used again for later calls, so the number alone could answer a call nobody
    // asked to answer. The SIP call id tells them apart.
    EXPECT_TRUE(fake_->answers.empty());
    // Answered by the user meanwhile: nothing more.
    ASSERT_TRUE(sip::answer_call(*engine_, call_events().back().second));
    // Number and id both fit this time, so it is the state, no longer ringing, that stops a second
    // answer.
    sip::auto_answer_due_call(*engine_, stack_id, "in-1");
    EXPECT_EQ(fake_->answers.size(), 1u);
    // Gone: nothing.
    sip::auto_answer_due_call(*engine_, 99, "in-1");
    EXPECT_EQ(fake_->answers.size(), 1u);
}

// A call its PBX asks to be answered: its own wait, unless the user's
// auto-answer comes sooner; and, but for "always", never beside another
// call, at its arrival or once its wait is over.
TEST_F(CallTest, AnsweringByHeaderKeepsItsWaitAndLeavesCallsThatAreUpAlone) {
    using std::chrono::milliseconds;
    ASSERT_TRUE(database::settings::set_value("notif.answerByHeader", "\"idle\"", db()));
    // These two fields of the fake apply to the calls added after them: they come from the PBX and
    // ask to be answered after four seconds.
    fake_->incoming_from_proven_pbx = true;
    fake_->incoming_answer_after = 4;
    const int asked = fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");
    EXPECT_EQ(app_->events.back().second["answerAfterSeconds"], 4);
    // The wait of 4 seconds and the call's announcement. The user's auto-answer is off and adds no
    // timer.
    EXPECT_EQ(fake_->timer_delays, (std::vector<milliseconds>{milliseconds(4000), milliseconds(0)}));
    const int other = fake_->add_incoming_call(acc_id_, "<sip:2002@host>", "in-2");
    // The first call is merely ringing, yet that is enough to deny the second its automatic answer
    // under "idle".
    EXPECT_TRUE(app_->events.back().second["answerAfterSeconds"].is_null()) << "a call is up beside it";
    // The last argument marks an answer asked for by header, so the rule about other calls is
    // applied again at this moment and not just on arrival.
    sip::auto_answer_due_call(*engine_, asked, "in-1", true);
    EXPECT_TRUE(fake_->answers.empty()) << "another call came during the wait";
    fake_->set_call_state(other, InviteState::Disconnected);
    sip::auto_answer_due_call(*engine_, asked, "in-1", true);
    // With the other call gone, the same request goes through: it was the second call that held it
    // back, not a used-up timer.
    EXPECT_EQ(fake_->answers, (std::vector<std::pair<int, unsigned>>{{asked, 200}}));

    ASSERT_TRUE(database::settings::set_value("notif.answerByHeader", "\"always\"", db()));
    ASSERT_TRUE(sip::set_auto_answer_delay(*engine_, 2));
    fake_->timer_delays.clear();
    fake_->add_incoming_call(acc_id_, "<sip:2003@host>", "in-3");
    // The user's 2 seconds are shorter than the header's 4, so the page is told of no wait by
    // header.
    EXPECT_TRUE(app_->events.back().second["answerAfterSeconds"].is_null()) << "the user's auto-answer comes first";
    // Now the header is sooner, 0 against 2.
    fake_->incoming_answer_after = 0;
    fake_->add_incoming_call(acc_id_, "<sip:2004@host>", "in-4");
    EXPECT_EQ(app_->events.back().second["answerAfterSeconds"], 0) << "beside the answered call, as allowed";
    // The call of 2003 has the user's timer and its announcement, 2000 and 0. The call of 2004 has
    // both answers and its announcement, 2000, 0 and 0. Whichever answer fires second finds a call
    // that no longer rings.
    EXPECT_EQ(fake_->timer_delays, (std::vector<milliseconds>{milliseconds(2000), milliseconds(0), milliseconds(2000),
                                                               milliseconds(0), milliseconds(0)}));

    ASSERT_TRUE(database::settings::set_value("notif.answerByHeader", "\"off\"", db()));
    fake_->timer_delays.clear();
    ASSERT_TRUE(sip::set_auto_answer_delay(*engine_, std::nullopt));
    fake_->add_incoming_call(acc_id_, "<sip:2005@host>", "in-5");
    EXPECT_TRUE(app_->events.back().second["answerAfterSeconds"].is_null());
    EXPECT_EQ(fake_->timer_delays, (std::vector<milliseconds>{milliseconds(0)})) << "only the announcement";
}

TEST_F(CallTest, WaitingAutoAnswerEndsWhenTheEngineShutsDown) {
    // An hour, so the timer is certain to be waiting when the engine goes down.
    ASSERT_TRUE(sip::set_auto_answer_delay(*engine_, 3600));
    fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");
    ASSERT_EQ(fake_->pending_timers.size(), 2u);  // the answer and the call's announcement
    sip::shutdown_engine(*engine_);
    // A timer left behind could fire into an engine that has already been shut down.
    EXPECT_TRUE(fake_->pending_timers.empty());
    EXPECT_TRUE(fake_->answers.empty());
}

TEST_F(CallTest, ConferencePeersAreLinkedOnceAndDroppedWhenACallEnds) {
    // Different slots, so the links below show which call each end belongs to.
    auto [a, stack_a] = answered_outbound_call(2);
    auto [b, stack_b] = answered_outbound_call(3);
    fake_->port_links.clear();
    ASSERT_TRUE(sip::conference_connect(*engine_, a, b));
    // Joined twice on purpose: the links are made again, 12 in all, but each call must still list
    // its peer once.
    ASSERT_TRUE(sip::conference_connect(*engine_, a, b));
    // Both calls with each other, then each with the sound device at port 0, in both directions.
    const std::vector<std::pair<int, int>> six = {{2, 3}, {3, 2}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
    ASSERT_EQ(fake_->port_links.size(), 12u);
    const std::vector<std::pair<int, int>> first_six(fake_->port_links.begin(), fake_->port_links.begin() + 6);
    EXPECT_EQ(first_six, six);
    EXPECT_EQ(record(a).conference_peers, std::vector<std::string>{b});
    EXPECT_EQ(record(b).conference_peers, std::vector<std::string>{a});

    // Back from hold, A is linked to B again.
    fake_->port_links.clear();
    fake_->set_media(stack_a, CallMediaStatus::Active, 2);
    // Active media first restores the call's own link with the sound device, then those with its
    // recorded peers. B did not change, so its link with the device is not made again.
    EXPECT_EQ(fake_->port_links, (std::vector<std::pair<int, int>>{{2, 0}, {0, 2}, {2, 3}, {3, 2}}));

    ASSERT_TRUE(sip::hangup_call(*engine_, b));
    // Ending B takes it out of A's list. A peer left there would be linked by its old slot 3,
    // which another call may hold by then.
    EXPECT_TRUE(record(a).conference_peers.empty());
    fake_->port_links.clear();
    fake_->set_media(stack_a, CallMediaStatus::Active, 2);
    // The links to slot 3 are gone from the sequence seen before the hang-up.
    EXPECT_EQ(fake_->port_links, (std::vector<std::pair<int, int>>{{2, 0}, {0, 2}}));
}

TEST_F(CallTest, ConferenceStopsAtTheFirstFailedLinkAndRecordsNoPeers) {
    auto [a, stack_a] = answered_outbound_call(2);
    auto [b, stack_b] = answered_outbound_call(3);
    fake_->port_links.clear();
    // Lets three of the six links pass, so the failure comes in the middle of the joining.
    fake_->fail_link_after = 3;
    auto joined = sip::conference_connect(*engine_, a, b);
    EXPECT_EQ(joined.message(), "pjsua returned error 70004");
    EXPECT_EQ(fake_->port_links.size(), 3u);
    // Peers are noted after the links are made. Noted earlier, a half-joined pair would be linked
    // again at the next media report.
    EXPECT_TRUE(record(a).conference_peers.empty());
}

TEST_F(CallTest, TransferReports) {
    auto [call_id, stack_id] = answered_outbound_call();
    struct Case {
        int stack_id;
        int code;
        std::string text;
        bool final;
        std::string call_id;
        std::string status_text;
    };
    // The third text loses its control character and its angle brackets and reads "Busyx". Stack
    // number 42 belongs to no call: the report still goes out, with an empty callId.
    const std::vector<Case> cases = {
        {stack_id, 100, "", false, call_id, ""},
        {stack_id, 180, "Trying", false, call_id, "Trying"},
        {stack_id, 486, "Busy\x01<x>", true, call_id, "Busyx"},
        {42, 202, "Accepted", true, "", "Accepted"},
    };
    for (const auto& c : cases) {
        app_->events.clear();
        // The flag starts as the opposite of what is expected: false for progress, true for a
        // final report. A handler that left it unwritten would fail the check.
        bool cont = !c.final ? false : true;
        fake_->report_transfer(c.stack_id, c.code, c.text, c.final, &cont);
        ASSERT_EQ(app_->events.size(), 1u);
        EXPECT_EQ(app_->events[0].first, "sip:transfer_status");
        EXPECT_EQ(app_->events[0].second.dump(), nlohmann::ordered_json({{"callId", c.call_id},
                                                                          {"statusCode", c.code},
                                                                          {"statusText", c.status_text},
                                                                          {"final", c.final}})
                                                     .dump());
        EXPECT_EQ(cont, !c.final);
    }
    // Neither progress nor a failure ends the call; the final success does.
    EXPECT_TRUE(fake_->hung_up_calls.empty());
    // A null flag must be accepted. This is the one report that is final and a success, so our
    // side of the transferred call is hung up.
    fake_->report_transfer(stack_id, 200, "OK", true, nullptr);  // no continue flag to write
    EXPECT_EQ(fake_->hung_up_calls, std::vector<int>{stack_id});
    EXPECT_EQ(sip::lookup_call(*engine_, call_id).message(), "call " + call_id + " not found");
}

TEST_F(CallTest, CallControlReachesTheStackAndNamesMissingCalls) {
    auto [call_id, stack_id] = answered_outbound_call();
    const std::string p = std::to_string(stack_id);
    ASSERT_TRUE(sip::hold_call(*engine_, call_id));
    ASSERT_TRUE(sip::unhold_call(*engine_, call_id));
    ASSERT_TRUE(sip::send_dtmf(*engine_, call_id, "12#*"));
    ASSERT_TRUE(sip::transfer_call(*engine_, call_id, "1003"));
    ASSERT_TRUE(sip::transfer_call(*engine_, call_id, "sips:1004@other"));
    // The bare number gets the account's domain, the complete URI is passed on unchanged, scheme
    // included.
    EXPECT_EQ(fake_->call_requests, (std::vector<std::string>{"hold " + p, "unhold " + p, "dtmf " + p + " 12#*",
                                                              "xfer " + p + " sip:1003@pbx",
                                                              "xfer " + p + " sips:1004@other"}));
    ASSERT_TRUE(sip::mute_call(*engine_, call_id, true));
    ASSERT_TRUE(sip::mute_call(*engine_, call_id, false));
    // Muting sets the level of port 0, the sound device, and not that of the call's own port 2.
    EXPECT_EQ(fake_->input_levels, (std::vector<std::pair<int, float>>{{0, 0.0f}, {0, 1.0f}}));

    // A call whose account went away is transferred without a host.
    ASSERT_TRUE(sip::remove_account(*engine_, "a1"));
    // The call outlives its account, and with it goes the domain that would complete the number.
    ASSERT_TRUE(sip::transfer_call(*engine_, call_id, "1003"));
    EXPECT_EQ(fake_->call_requests.back(), "xfer " + p + " sip:1003");

    EXPECT_EQ(sip::hold_call(*engine_, "nope").message(), "call nope not found");
    EXPECT_EQ(sip::attended_transfer(*engine_, "nope", "gone").message(), "call nope not found");
    // The first call exists now, so the error names the second. When both were missing, the first
    // was named.
    EXPECT_EQ(sip::attended_transfer(*engine_, call_id, "gone").message(), "call gone not found");
    EXPECT_EQ(sip::conference_connect(*engine_, call_id, "gone").message(), "call gone not found");
    // Both the call and the digits are wrong, and the digits are reported: the text is checked
    // before the call is looked up. The destination of a transfer behaves the same way.
    EXPECT_EQ(sip::send_dtmf(*engine_, "nope", "1x").message(), "dtmf contains forbidden characters");
    EXPECT_EQ(sip::transfer_call(*engine_, "nope", "10 03").message(), "destination contains forbidden characters");
    EXPECT_EQ(sip::get_stream_stats(*engine_, "nope").message(), "call nope not found");
    // Set last, since from here the stack refuses each call operation. Its status must come back
    // in the message.
    fake_->fail_call_ops = 70013;
    EXPECT_EQ(sip::hold_call(*engine_, call_id).message(), "pjsua returned error 70013");
}

TEST_F(CallTest, MakeCallFailuresLeaveNoRecord) {
    // Destination and account are both unusable. The destination is judged first, as the next line
    // with a usable one confirms.
    EXPECT_EQ(sip::make_call(*engine_, "zz", "10 01", std::nullopt).message(),
              "destination contains forbidden characters");
    EXPECT_EQ(sip::make_call(*engine_, "zz", "1001", std::nullopt).message(), "account zz not found");
    fake_->fail_make_call = 171039;
    EXPECT_EQ(sip::make_call(*engine_, "a1", "1001", std::nullopt).message(), "pjsua returned error 171039");
    // The last failure came from the stack, after the engine had begun the call, and still no
    // record stays behind.
    EXPECT_EQ(active_calls(), 0u);

    fake_->fail_make_call = 0;
    add_contact("Contato", "1001");
    // No name, or one that cleaning empties, falls back to the contact. Three blanks are not
    // trimmed and count as a name.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> names = {
        {std::nullopt, "Contato"}, {"<>\x01", "Contato"}, {"Ana", "Ana"}, {"   ", "   "}};
    for (const auto& [given, kept] : names) {
        auto call_id = sip::make_call(*engine_, "a1", "1001", given);
        ASSERT_TRUE(call_id);
        EXPECT_EQ(record(*call_id).remote_name, kept) << given.value_or("(none)");
    }
}

TEST_F(CallTest, CallsStillUpAtShutdownGetTheirRows) {
    now_ = 2000;
    auto [answered, stack_a] = answered_outbound_call();
    fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");
    // Drops what the two calls raised on arrival, so anything found later came from the shutdown.
    app_->notifications.clear();
    now_ = 2030;
    sip::shutdown_engine(*engine_);
    std::map<std::string, database::CallHistoryEntry> by_direction;
    // One call was ours and one came in, so the direction is enough to tell their rows apart.
    for (auto& row : rows()) by_direction[row.direction] = row;
    ASSERT_EQ(by_direction.size(), 2u);  // the stack's own goodbyes added none
    EXPECT_EQ(by_direction["outbound"].id, answered);
    // The call was answered at 2000 and shutdown ran at 2030. A call still up is closed with the
    // time of the shutdown.
    EXPECT_EQ(by_direction["outbound"].duration_seconds, 30);
    EXPECT_EQ(by_direction["missed"].remote_number, "2001");
    // The ringing call is recorded as missed, but nobody is notified of it while the program
    // closes.
    EXPECT_TRUE(app_->notifications.empty());
    EXPECT_EQ(active_calls(), 0u);
}

TEST_F(CallTest, AnUnmergedStereoRecordingKeepsItsLegsAndTheRowNamesTheMicrophoneLeg) {
    auto [call_id, stack_id] = answered_outbound_call();
    const auto local = dir_ / "r_local.wav", remote = dir_ / "r_remote.wav";
    // The legs exist but hold no audio format, so merging them has to fail.
    for (const auto& leg : {local, remote}) std::ofstream(leg) << "not a wav";
    // The recording is written into the record directly, as if it were running. This gives the
    // test control over the two leg files that the merge will read.
    ASSERT_TRUE(engine_->calls().update(call_id, [&](sip::CallRecord& r) {
        r.local_recorder_id = 7;
        r.remote_recorder_id = 8;
        r.local_leg_path = local.string();
        r.remote_leg_path = remote.string();
        r.recording_path = (dir_ / "r.wav").string();
    }));
    app_->events.clear();
    ASSERT_TRUE(sip::hangup_call(*engine_, call_id));
    // Waits for the engine's background tasks, where the legs are handled after the hang-up.
    // Checking the row or the files earlier would race with them.
    engine_->tasks.drain();
    const auto got = rows();
    ASSERT_EQ(got.size(), 1u);
    // No merged file was made, so the row points at a file that exists and not at the intended
    // "r.wav".
    EXPECT_EQ(got[0].recording_path, local.string());
    // After a failed merge the legs are the only copy of the conversation and must not be deleted.
    EXPECT_TRUE(std::filesystem::exists(local));
    EXPECT_TRUE(std::filesystem::exists(remote));
    ASSERT_GE(app_->events.size(), 2u);
    // The end of the call is reported at once. The end of the recording follows when its files
    // have been dealt with.
    EXPECT_EQ(app_->events[0].first, "sip:call_state_changed");
    EXPECT_EQ(app_->events[1].first, "sip:recording_state");
    EXPECT_EQ(app_->events[1].second["recording"], false);
}

// Passes that keep the calls' slots never report one call's levels under
// another: a slot a newer call holds now is asked again of the call that
// held it.
TEST_F(CallTest, KeptSlotsFollowACallWhoseSlotAnotherCallTook) {
    auto [first, first_stack_id] = answered_outbound_call(5);
    fake_->signal_levels[5] = {10, 200};
    fake_->signal_levels[7] = {1, 2};
    // One object for all passes of this test, because it carries the slots from one run to the
    // next.
    sip::AudioLevelPasses passes;
    const auto levels = [&] {
        // The events of the previous pass are dropped, so the map holds what this pass alone
        // reported, as outgoing and incoming per call.
        app_->events.clear();
        passes.run(*engine_);
        std::map<std::string, std::pair<int, int>> seen;
        for (const auto& [name, payload] : app_->events)
            if (name == "sip:audio_level")
                seen[payload["callId"]] = {payload["outgoing"].get<int>(), payload["incoming"].get<int>()};
        return seen;
    };
    EXPECT_EQ(levels(), (std::map<std::string, std::pair<int, int>>{{first, {10, 200}}}));

    // The first call moves to slot 7 and the second takes 5. A pass that trusted the slot it had
    // kept would report 10 and 200 under the first call.
    fake_->set_media(first_stack_id, CallMediaStatus::Active, 7);
    auto [second, second_stack_id] = answered_outbound_call(5);
    EXPECT_EQ(levels(), (std::map<std::string, std::pair<int, int>>{{first, {1, 2}}, {second, {10, 200}}}));
    // The same again, now with the slots corrected by the pass before: the correction must last.
    EXPECT_EQ(levels(), (std::map<std::string, std::pair<int, int>>{{first, {1, 2}}, {second, {10, 200}}}));

    ASSERT_TRUE(sip::hangup_call(*engine_, first));
    // The first call's kept slot goes with it, and the second is still read from slot 5.
    EXPECT_EQ(levels(), (std::map<std::string, std::pair<int, int>>{{second, {10, 200}}}));
    (void)second_stack_id;
}

TEST_F(CallTest, AudioLevelsOfConnectedCallsOnly) {
    auto [call_id, stack_id] = answered_outbound_call(5);
    fake_->add_incoming_call(acc_id_, "<sip:2001@host>", "in-1");  // ringing: no port yet
    fake_->signal_levels[5] = {10, 200};
    app_->events.clear();
    // The result counts the calls the engine has, here two, and not the events sent, of which
    // there is one.
    EXPECT_EQ(sip::poll_audio_levels(*engine_), 2u);
    ASSERT_EQ(app_->events.size(), 1u);
    EXPECT_EQ(app_->events[0].first, "sip:audio_level");
    EXPECT_EQ(app_->events[0].second.dump(),
              nlohmann::ordered_json({{"callId", call_id}, {"outgoing", 10}, {"incoming", 200}}).dump());

    // While no page listens the levels are neither read nor sent; they come again with a listener.
    app_->unheard = {"sip:audio_level"};
    app_->events.clear();
    // The count stays at two without a listener, so a caller can tell "nobody listens" from "no
    // calls".
    EXPECT_EQ(sip::poll_audio_levels(*engine_), 2u);
    EXPECT_TRUE(app_->events.empty());
    app_->unheard.clear();
    EXPECT_EQ(sip::poll_audio_levels(*engine_), 2u);
    EXPECT_EQ(app_->events.size(), 1u);
}

}  // namespace

namespace {

TEST_F(CallTest, TraceEntriesKeptInTheRingAndSentOnlyToAListener) {
    sipstack::SipMessage m;
    m.is_request = true;
    m.method = "OPTIONS";
    m.call_id = "t-1";
    m.printed = "OPTIONS sip:x SIP/2.0\r\n\r\n";
    // Counts just the trace events; adding the comparison adds 1 for each match.
    const auto traces = [this] {
        std::size_t n = 0;
        for (const auto& [event, payload] : app_->events) n += event == "sip:trace";
        return n;
    };
    app_->events.clear();
    app_->unheard = {"sip:trace"};
    // One message each way with nobody listening. Both must still be kept for a page that opens
    // later.
    sip::trace_rx_message(m, *engine_);
    sip::trace_tx_message(m, *engine_);
    EXPECT_EQ(traces(), 0u);
    app_->unheard.clear();
    sip::trace_rx_message(m, *engine_);
    EXPECT_EQ(traces(), 1u);
    const auto kept = engine_->trace().snapshot();
    // Two entries from before the listener and one after it. Sending and keeping are separate, so
    // three are kept though one was sent.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].raw, m.printed);
    // The snapshot lists the oldest entry first, so index 1 is the message that was sent out.
    EXPECT_EQ(kept[1].direction, "tx");
}

}  // namespace
