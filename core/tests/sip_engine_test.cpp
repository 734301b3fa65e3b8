// The engine's own rules on a stack in memory: start-up from the settings,
// the accounts it builds, its registration events, the trace ring and the
// BYE guard.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/engine_records.h"
#include "database/account_records.h"
#include "database/settings.h"
#include "common/log.h"
#include "api/events.h"
#include "sip/accounts.h"
#include "sip/bye_fix.h"
#include "sip/calls.h"
#include "sip/engine.h"
#include "support/fake_stack.h"
#include "sip/trace.h"
#include "support/store_fixture.h"

namespace {

using sipstack::FakeStack;

// Stands in for the desktop shell. Events are kept with their payloads in the order they arrive,
// and the registration tests index into that order. The window and folder calls just succeed, so
// no engine result depends on a real window.
class RecordingApp final : public orl::AppHandle {
public:
    void emit(const std::string& event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(event, std::move(payload));
    }
    orl::Status show_main_window() override { return {}; }
    orl::Status unminimize_main_window() override { return {}; }
    orl::Status focus_main_window() override { return {}; }
    void notify(const std::string&, const std::string&) override {}
    orl::Result<std::filesystem::path> app_data_dir() override { return std::filesystem::path("/tmp"); }
    orl::Result<std::filesystem::path> documents_dir() override { return std::filesystem::path("/tmp"); }
    orl::Result<std::filesystem::path> home_dir() override { return std::filesystem::path("/tmp"); }

    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

// Gives each test a new engine over the fixture's database. The engine owns the stack, while the
// fixture keeps a plain pointer to it so that tests can both steer it and read what it was told.
class EngineTest : public testsupport::StoreTest {
protected:
    // The base class goes first because rebuild() hands db() to the engine. The log level is saved
    // because starting the stack sets it for the whole process, and a test would otherwise pass
    // its level on to the next one.
    void SetUp() override {
        StoreTest::SetUp();
        saved_level_ = logs::max_level();
        app_ = std::make_shared<RecordingApp>();
        rebuild();
    }
    // The engine goes while the app and the database it was given are still there. The level is
    // put back last, after nothing of the engine can change it.
    void TearDown() override {
        engine_.reset();
        logs::set_max_level(saved_level_);
    }

    // Replaces the engine, ending the old one before the new one is built on the same database.
    // The prepare function runs on the fake before the engine receives it, so a failure set there
    // is in place for the very first start-up call.
    void rebuild(std::function<void(FakeStack&)> prepare = {}) {
        engine_.reset();
        sip::EngineOptions options;
        // Holds its own copy of prepare, because the engine may call this after rebuild() has
        // returned.
        options.make_stack = [this, prepare] {
            auto fake = std::make_unique<FakeStack>();
            if (prepare) prepare(*fake);
            // Taken before ownership passes to the engine. The pointer is good only as long as the
            // engine keeps that stack, so after a rebuild() an older copy of it must not be used.
            fake_ = fake.get();
            return fake;
        };
        // Just the one id named in stored_password_id_ has a stored password. By default that id
        // is empty, so an account such as a1 finds none.
        options.load_account_password = [this](const std::string& id) -> std::optional<std::string> {
            if (id == stored_password_id_) return std::string("stored-secret");
            return std::nullopt;
        };
        options.events = api::app_event_sink(app_);
        engine_ = std::make_unique<sip::Engine>(app_, db(), options);
    }

    // A failed ASSERT leaves only this helper, not the test that called it, so the test would run
    // on with the setting unwritten but is still marked as failed.
    void set(const std::string& key, const std::string& value) {
        ASSERT_TRUE(database::settings::set_value(key, value, db()));
    }

    // The plain account the tests vary. With no display name its SIP id is the bare URI, without
    // quotes or angle brackets, which the URI tests compare against.
    database::AccountConfig account(const std::string& id = "a1") {
        database::AccountConfig c;
        c.id = id;
        c.display_name = "";
        c.sip_user = "alice";
        c.sip_domain = "pbx";
        c.sip_password = "pw";
        return c;
    }

    // The stack's record of the account added last.
    const sipstack::AccountConfig& last_added() { return fake_->accounts.rbegin()->second.config; }

    // Returns copies in order of arrival, so a list taken early does not grow when later events
    // come in. Tests that need the newer ones must ask again.
    std::vector<nlohmann::ordered_json> events_named(const std::string& name) {
        std::vector<nlohmann::ordered_json> out;
        for (auto& [n, p] : app_->events)
            if (n == name) out.push_back(p);
        return out;
    }

    logs::Level saved_level_;
    std::shared_ptr<RecordingApp> app_;
    std::unique_ptr<sip::Engine> engine_;
    // Not owned; see rebuild().
    FakeStack* fake_ = nullptr;
    std::string stored_password_id_;
};

TEST(EngineHolder, SecondCreateFailsAndTheFirstEngineStays) {
    // The process's engine stays to the end of the run, and so does its store.
    static testsupport::TempDir folder;
    // Static like its folder, since the engine made below lives on after the test body and keeps
    // using this store. The folder is declared first and is therefore destroyed after it.
    static auto store = database::Database::open_and_upgrade(folder.path() / "orlentic.db");
    ASSERT_TRUE(store) << store.message();
    sip::EngineOptions options;
    options.make_stack = [] { return std::make_unique<FakeStack>(); };
    // create_engine returns an error or nothing, so an empty result is the success case here.
    EXPECT_FALSE(sip::create_engine(nullptr, **store, options).has_value());
    sip::Engine* first = sip::engine();
    ASSERT_NE(first, nullptr);
    auto again = sip::create_engine(nullptr, **store, options);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->debug(), "Invalid(\"engine already initialized\")");
    EXPECT_EQ(again->display(), "invalid argument: engine already initialized");
    EXPECT_EQ(sip::engine(), first);
    // The first engine still answers after the refused second create. It has no accounts, so the
    // lookup fails by name rather than for want of an engine.
    EXPECT_EQ(sip::lookup_account(*first, "x").message(), "account x not found");
}

// Each error has two texts: display() is the sentence that other tests see through message(), and
// debug() is the variant's name with its value in brackets, where text is quoted and numbers are
// not.
TEST(SipErrorTexts, DisplayAndDebugForms) {
    EXPECT_EQ(sip::SipError::native(70004).display(), "pjsua returned error 70004");
    EXPECT_EQ(sip::SipError::native(70004).debug(), "Native(70004)");
    EXPECT_EQ(sip::SipError::not_initialized().display(), "engine not initialized");
    EXPECT_EQ(sip::SipError::call_not_found("c").display(), "call c not found");
    EXPECT_EQ(sip::SipError::account_not_found("a").debug(), "AccountNotFound(\"a\")");
}

TEST_F(EngineTest, StartsOnceWithTheFixedConfiguration) {
    ASSERT_TRUE(sip::start_stack(*engine_));
    // A second start succeeds without touching the stack, which is why creates stays at 1 below.
    // Callers may therefore start it without asking whether it already runs.
    ASSERT_TRUE(sip::start_stack(*engine_));
    EXPECT_EQ(fake_->creates, 1);
    EXPECT_EQ(fake_->ua.max_calls, 8u);
    EXPECT_EQ(fake_->ua.user_agent, "Orlentic/0.9.6 (linux)");
    EXPECT_TRUE(fake_->ua.stun_servers.empty());
    EXPECT_EQ(fake_->media.clock_rate, 16000u);
    EXPECT_EQ(fake_->media.echo_tail_ms, 200u);
    EXPECT_EQ(fake_->media.max_host_candidates, 1);
    ASSERT_EQ(fake_->modules.size(), 2u);
    // PJSIP offers incoming messages to the lower priority number first, so at 1 the trace sees a
    // message before the BYE guard at 32 can act on it.
    EXPECT_EQ(fake_->modules[0].name, "mod-orlentic-trace");
    EXPECT_EQ(fake_->modules[0].priority, 1);
    EXPECT_EQ(fake_->modules[1].name, "mod-bye-fix");
    EXPECT_EQ(fake_->modules[1].priority, 32);
    ASSERT_EQ(fake_->transports.size(), 3u);
    EXPECT_EQ(fake_->transports[2].first, sipstack::TransportType::Tls);
    EXPECT_TRUE(fake_->transports[2].second.verify_server);
    // Port 0 leaves the choice of a free local port to the system, so no transport claims a fixed
    // one.
    for (const auto& [type, config] : fake_->transports) EXPECT_EQ(config.port, 0u);
    ASSERT_TRUE(engine_->started());
    // The transport's id as the stack gave it. The account tests expect the same numbers: 0 for
    // UDP, 1 for TCP and 2 for TLS.
    EXPECT_EQ(engine_->transports().get()->tls, 2);
}

TEST_F(EngineTest, StartUpSettings) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        int level;
        unsigned ec_tail;
        std::vector<std::string> stun;
    };
    // Values match exactly: "debug" gives 5, but "Debug" falls back to 3, and "TRUE" leaves STUN
    // off. A tail of "+120" is read as 120, while a negative number, one past 32 bits (4294967296)
    // or "12ms" gives the default 200. Echo cancelling switched off gives 0 whatever the tail
    // says. With STUN on, a missing server or a bracketed IPv6 address is replaced by the default
    // server.
    const std::vector<Case> cases = {
        {{{"sys.logLevel", "warning"}}, 2, 200, {}},
        {{{"sys.logLevel", "debug"}, {"audio.ecTail", "+120"}}, 5, 120, {}},
        {{{"sys.logLevel", "Debug"}, {"audio.ecTail", "-5"}}, 3, 200, {}},
        {{{"audio.ecTail", "4294967296"}}, 3, 200, {}},
        {{{"audio.ecTail", "12ms"}}, 3, 200, {}},
        {{{"audio.ec", "\"false\""}, {"audio.ecTail", "300"}}, 3, 0, {}},
        {{{"net.stunEnabled", "true"}, {"net.stun", "stun.example.org:3478"}}, 3, 200, {"stun.example.org:3478"}},
        {{{"net.stunEnabled", "true"}}, 3, 200, {"stun.orlentic.com:3478"}},
        {{{"net.stunEnabled", "true"}, {"net.stun", "[2001:db8::1]:3478"}}, 3, 200, {"stun.orlentic.com:3478"}},
        {{{"net.stunEnabled", "TRUE"}, {"net.stun", "stun.example.org"}}, 3, 200, {}},
    };
    for (const auto& c : cases) {
        // The cases share one database, so each key is removed first; otherwise the tail of 120
        // from the second case would leak into the later ones.
        for (const char* key : {"sys.logLevel", "audio.ec", "audio.ecTail", "net.stunEnabled", "net.stun"})
            ASSERT_TRUE(database::settings::delete_value(key, db()));
        for (const auto& [k, v] : c.settings) set(k, v);
        rebuild();
        ASSERT_TRUE(sip::start_stack(*engine_));
        // Uses the first setting as the label, so each case needs at least one.
        const std::string label = c.settings.front().first + "=" + c.settings.front().second;
        EXPECT_EQ(fake_->log.level, c.level) << label;
        EXPECT_EQ(fake_->log.console_level, c.level) << label;
        // The application's own level stops at 4, so "debug" gives the stack 5 but the application
        // log 4.
        EXPECT_EQ(static_cast<int>(logs::max_level()), std::min(c.level, 4)) << label;
        EXPECT_EQ(fake_->media.echo_tail_ms, c.ec_tail) << label;
        EXPECT_EQ(fake_->ua.stun_servers, c.stun) << label;
    }
}

TEST_F(EngineTest, TlsFailureStillStartsAndTlsAccountsAreRefusedNotDowngraded) {
    rebuild([](FakeStack& f) { f.fail_transport_tls = 171060; });
    ASSERT_TRUE(sip::start_stack(*engine_));
    // An id of -1 marks a transport that could not be opened. The other transports stay usable,
    // which is why start-up still counts as a success.
    EXPECT_EQ(engine_->transports().get().value().tls, -1);
    auto config = account();
    config.transport = "tls";
    // The call itself succeeds; the refusal reaches the user as a registration event instead. A
    // caller must not take success here to mean that the stack holds the account.
    ASSERT_TRUE(sip::add_account(*engine_, config));
    EXPECT_TRUE(fake_->accounts.empty());  // nothing is sent in clear
    auto states = events_named("sip:registration_state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["state"], "failed");
    EXPECT_EQ(states[0]["reason"], "TLS not available");
    // Nothing of it is left to dial from or register again.
    EXPECT_EQ(sip::lookup_account(*engine_, "a1").message(), "account a1 not found");
    EXPECT_EQ(sip::make_call(*engine_, "a1", "1000", std::nullopt).message(), "account a1 not found");
    EXPECT_EQ(sip::force_reregister(*engine_, "a1").message(), "account a1 not found");
    EXPECT_EQ(sip::remove_account(*engine_, "a1").message(), "account a1 not found");
}

TEST_F(EngineTest, FailedStartReportsTheStatusAndStaysStopped) {
    // The status is planted before start-up, and the same number must come back in the message, so
    // the cause is not lost on the way.
    rebuild([](FakeStack& f) { f.fail_create = 70010; });
    EXPECT_EQ(sip::start_stack(*engine_).message(), "pjsua returned error 70010");
    EXPECT_FALSE(engine_->started());
}

TEST_F(EngineTest, AccountHostsUrisAndProxies) {
    struct Case {
        std::string transport;
        std::uint16_t port;
        std::optional<std::string> proxy;
        std::string host;
        std::string proxy_uri;
        int transport_id;
        // Comes last with a default, so only the cases about a domain with its own port have to
        // name it.
        std::string domain = "pbx";
    };
    // A port is written only if it is not the transport's default: UDP leaves out 5060 and TLS
    // leaves out 5061, so TLS on 5060 gives "pbx:5060;transport=tls". Port 0 is left out too. The
    // transport's name is matched in any case but not trimmed, so " TCP" falls back to UDP, id 0.
    // A proxy that already names a transport keeps its text, as "p;Transport=UDP" becomes
    // "sip:p;Transport=UDP" even on a TCP account.
    const std::vector<Case> cases = {
        {"UDP", 5060, std::nullopt, "pbx", "", 0},
        {"TCP", 5080, "proxy", "pbx:5080;transport=tcp", "sip:proxy:5080;transport=tcp", 1},
        {"TLS", 5061, "sips:proxy:5071;lr", "pbx;transport=tls", "sips:proxy:5071;lr;transport=tls", 2},
        {"Tls", 5060, std::nullopt, "pbx:5060;transport=tls", "", 2},
        {" TCP", 0, "sip:p;Transport=UDP", "pbx", "sip:p;Transport=UDP", 0},
        {"TCP", 0, "p;Transport=UDP", "pbx;transport=tcp", "sip:p;Transport=UDP", 1},
        {"UDP", 5080, "[2001:db8::5]", "pbx:5080", "sip:[2001:db8::5]:5080", 0},
        {"UDP", 5080, "[2001:db8::5]:5070", "pbx:5080", "sip:[2001:db8::5]:5070", 0},
        // The user part's colon is no port, and headers stay last.
        {"UDP", 5080, "sip:edge@[2001:db8::5]", "pbx:5080", "sip:edge@[2001:db8::5]:5080", 0},
        {"TCP", 5080, "sip:p?X-Site=a", "pbx:5080;transport=tcp", "sip:p:5080;transport=tcp?X-Site=a", 1},
        // A domain with its own port keeps that one alone.
        {"UDP", 5070, std::nullopt, "pbx:5070", "", 0, "pbx:5070"},
        {"TCP", 5080, std::nullopt, "pbx:5070;transport=tcp", "", 1, "pbx:5070"},
        {"UDP", 5080, std::nullopt, "[2001:db8::1]:5070", "", 0, "[2001:db8::1]:5070"},
        {"UDP", 5080, std::nullopt, "[2001:db8::1]:5080", "", 0, "[2001:db8::1]"},
    };
    for (const auto& c : cases) {
        auto config = account();
        config.sip_domain = c.domain;
        config.transport = c.transport;
        config.port = c.port;
        config.outbound_proxy = c.proxy;
        ASSERT_TRUE(sip::add_account(*engine_, config));
        const auto& added = last_added();
        EXPECT_EQ(added.id, "sip:alice@" + c.host) << c.transport << c.port << c.domain;
        EXPECT_EQ(added.registrar, "sip:" + c.host);
        EXPECT_EQ(added.proxy.empty() ? "" : added.proxy[0], c.proxy_uri);
        EXPECT_EQ(added.transport_id, c.transport_id);
        // The lookup gives the stack's account id and this host part, so later requests are
        // addressed with the same port and transport as the registration.
        EXPECT_EQ(sip::lookup_account(*engine_, "a1")->second, c.host);
    }
    // Each add replaced the account of the same id.
    EXPECT_EQ(fake_->accounts.size(), 1u);
    // The first add has nothing to replace, so 14 cases make 13 deletions.
    EXPECT_EQ(fake_->deleted_accounts.size(), cases.size() - 1);
}

// Reached as the PBX is: over the account's transport, at its port unless the address names one.
TEST_F(EngineTest, VoicemailAddressTakesTheAccountsTransportAndPort) {
    struct Case {
        std::string transport;
        std::uint16_t port;
        std::optional<std::string> given;
        std::string subscribed;
    };
    // Missing or blank text means no subscription. The account's port is added only when the
    // address has none and it is not the default. It goes right after the host, the transport goes
    // after the other parameters, and headers stay at the end, as the last case shows. A transport
    // already named is not added twice, and the colon in "vm:1" belongs to the user part.
    const std::vector<Case> cases = {
        {"UDP", 5060, std::nullopt, ""},
        {"UDP", 5060, "  ", ""},
        {"UDP", 5060, " sip:*97@pbx ", "sip:*97@pbx"},
        {"UDP", 5080, "sip:*97@pbx", "sip:*97@pbx:5080"},
        {"TCP", 5080, "sip:8000@vm.pbx:5090", "sip:8000@vm.pbx:5090;transport=tcp"},
        {"TLS", 5061, "sips:vm@pbx;transport=tls", "sips:vm@pbx;transport=tls"},
        {"UDP", 5080, "sip:vm:1@pbx", "sip:vm:1@pbx:5080"},
        {"UDP", 5080, "sip:vm;box=2@[2001:db8::5]", "sip:vm;box=2@[2001:db8::5]:5080"},
        {"TCP", 5080, "sip:vm@pbx;user=phone?X-Box=2", "sip:vm@pbx:5080;user=phone;transport=tcp?X-Box=2"},
    };
    for (const auto& c : cases) {
        auto config = account();
        config.transport = c.transport;
        config.port = c.port;
        config.voicemail_uri = c.given;
        ASSERT_TRUE(sip::add_account(*engine_, config));
        EXPECT_EQ(last_added().voicemail_uri, c.subscribed) << c.transport << c.port << " " << c.given.value_or("-");
    }
    // Refused before the stack is reached, as any field that could end the request line.
    auto bad = account();
    bad.voicemail_uri = "sip:vm@pbx\r\nX-A: 1";
    // This refusal comes back from the call itself, unlike the missing TLS transport, which is
    // told by an event.
    EXPECT_EQ(sip::add_account(*engine_, bad).message(), "voicemail address is invalid");
}

TEST_F(EngineTest, AccountIdentityCredentialsAndPolicies) {
    auto config = account();
    // Outer spaces go, and so do quotes, angle brackets and backslashes, since the name is put
    // inside a quoted string before the "<sip:...>" part. What is left is "Al the boss".
    config.display_name = "  Al \"the\" <boss>\\ ";
    // An empty login name is passed on as empty; it is not replaced by the SIP user.
    config.auth_user = "";
    // The mode is trimmed before it is matched, so this counts as mandatory, value 2. The match is
    // case-sensitive: "Mandatory" further down gives 0.
    config.srtp_mode = " mandatory ";
    set("net.keepalive", "+40");
    ASSERT_TRUE(sip::add_account(*engine_, config));
    const auto& a = last_added();
    EXPECT_EQ(a.id, "\"Al the boss\" <sip:alice@pbx>");
    ASSERT_EQ(a.credentials.size(), 1u);
    EXPECT_EQ(a.credentials[0].realm, "*");
    EXPECT_EQ(a.credentials[0].scheme, "digest");
    EXPECT_EQ(a.credentials[0].username, "");
    EXPECT_EQ(a.credentials[0].data, "pw");
    EXPECT_EQ(a.use_srtp, 2);
    EXPECT_EQ(a.keepalive_interval, 40u);
    EXPECT_EQ(a.srtp_secure_signaling, 0);
    EXPECT_EQ(a.reg_retry_interval, 30u);
    EXPECT_EQ(a.reg_first_retry_interval, 5u);
    EXPECT_EQ(a.reg_timeout, 300u);

    config = account();
    // The name is cut to 128 characters, so 300 in gives 128 out.
    config.display_name = std::string(300, 'x');
    // An HA1 digest already contains the realm it was made for, so the credential names the domain
    // "pbx" instead of the "*" used with a plain password.
    config.password_is_ha1 = true;
    config.sip_password = "0123456789abcdef0123456789abcdef";
    config.srtp_mode = "Mandatory";
    set("net.keepalive", "12s");
    ASSERT_TRUE(sip::add_account(*engine_, config));
    EXPECT_EQ(last_added().id, "\"" + std::string(128, 'x') + "\" <sip:alice@pbx>");
    EXPECT_EQ(last_added().credentials[0].realm, "pbx");
    EXPECT_EQ(last_added().credentials[0].data_type, sipstack::Credential::DataType::Digest);
    EXPECT_EQ(last_added().use_srtp, 0);
    // "12s" is not a whole number, so the interval falls back to 15, whereas "+40" above was read
    // as 40.
    EXPECT_EQ(last_added().keepalive_interval, 15u);

    // No password given: the stored one, else an empty one.
    stored_password_id_ = "a2";
    config = account("a2");
    config.sip_password = "";
    // An empty mode defers to the net.srtp setting, where "optional" gives 1.
    config.srtp_mode = "";
    set("net.srtp", "optional");
    ASSERT_TRUE(sip::add_account(*engine_, config));
    EXPECT_EQ(last_added().credentials[0].data, "stored-secret");
    EXPECT_EQ(last_added().use_srtp, 1);
    config = account("a3");
    // No password at all, and none stored for a3: the account is still added, with an empty one.
    config.sip_password.reset();
    ASSERT_TRUE(sip::add_account(*engine_, config));
    EXPECT_EQ(last_added().credentials[0].data, "");
}

TEST_F(EngineTest, RefusedAccountStoresNoEntry) {
    ASSERT_TRUE(sip::start_stack(*engine_));
    // Set only after a good start, so the failure hits the adding of the account and not the
    // start-up before it.
    fake_->fail_add_account = 171039;
    EXPECT_EQ(sip::add_account(*engine_, account()).message(), "pjsua returned error 171039");
    EXPECT_EQ(sip::lookup_account(*engine_, "a1").message(), "account a1 not found");
}

TEST_F(EngineTest, RegistrationEventsOnlyOnChange) {
    ASSERT_TRUE(sip::start_stack(*engine_));
    // Answered inside add_account, before the entry exists: given again once it does.
    fake_->reg_status_on_add = 200;
    ASSERT_TRUE(sip::add_account(*engine_, account()));
    ASSERT_EQ(events_named("sip:registration_state").size(), 1u);
    const int acc_id = sip::lookup_account(*engine_, "a1")->first;
    // The path through the reports: the repeated 200s bring nothing, 100 gives "registering", 403
    // gives "failed" as refused, and 202 brings nothing. 503 without an answer gives
    // "unreachable", and 408 has the same cause, so it is silent although the code differs. The
    // last 403 is news because its cause is now the credentials. With the one from the add, that
    // makes five events.
    fake_->report_registration(acc_id, 200);
    fake_->report_registration(acc_id, 200);
    fake_->report_registration(acc_id, 100);
    fake_->report_registration(acc_id, 403);
    fake_->report_registration(acc_id, 202);
    // A failure of another kind is news; the same failure again is not.
    fake_->report_registration(acc_id, 503, false);
    fake_->report_registration(acc_id, 408, false);
    fake_->report_registration(acc_id, 403, true, true);
    auto states = events_named("sip:registration_state");
    ASSERT_EQ(states.size(), 5u);
    EXPECT_EQ(states[0].dump(), R"({"accountId":"a1","state":"registered"})");
    EXPECT_EQ(states[1]["state"], "registering");
    EXPECT_EQ(states[2].dump(), R"({"accountId":"a1","state":"failed","cause":"refused","statusCode":403})");
    // No status code is given for an unreachable server, so readers of the event must treat that
    // field as optional.
    EXPECT_EQ(states[3].dump(), R"({"accountId":"a1","state":"failed","cause":"unreachable"})");
    EXPECT_EQ(states[4].dump(), R"({"accountId":"a1","state":"failed","cause":"credentials","statusCode":403})");

    EXPECT_TRUE(sip::force_reregister(*engine_, "a1"));
    EXPECT_EQ(fake_->accounts[acc_id].renewals, 1);
    EXPECT_TRUE(sip::remove_account(*engine_, "a1"));
    EXPECT_EQ(sip::remove_account(*engine_, "a1").message(), "account a1 not found");
}

TEST_F(EngineTest, ShutdownForgetsAccountsAndIsSafeTwice) {
    // No explicit start is needed: adding an account starts the stack, as the count of creates at
    // the end confirms.
    ASSERT_TRUE(sip::add_account(*engine_, account()));
    sip::shutdown_engine(*engine_);
    sip::shutdown_engine(*engine_);
    // The second shutdown finds nothing running and does not destroy the stack again.
    EXPECT_EQ(fake_->destroys, 1);
    EXPECT_EQ(sip::remove_account(*engine_, "a1").message(), "account a1 not found");
    // A later operation starts the stack anew.
    ASSERT_TRUE(sip::start_stack(*engine_));
    // Both creates are counted on one fake, so the engine keeps its stack object over a shutdown
    // and starts that same one again.
    EXPECT_EQ(fake_->creates, 2);
}

// Devices are stored by name; an old index that names no device the stack
// lists leaves the default device open rather than switching to a guess.
TEST_F(EngineTest, AStoredIndexThatNamesNoDeviceLeavesTheDefaultOpen) {
    set("audio.input", "2");
    ASSERT_TRUE(sip::start_stack(*engine_));
    EXPECT_TRUE(fake_->sound_device_switches.empty());
}

sipstack::SipMessage message(bool request, const std::string& method, const std::string& call_id) {
    sipstack::SipMessage m;
    m.is_request = request;
    m.method = request ? method : "";
    m.status_code = request ? 0 : 180;
    m.reason = request ? "" : "Ringing";
    m.cseq_number = 7;
    m.cseq_method = method;
    m.call_id = call_id;
    m.printed = method + " sip:x SIP/2.0\r\nAuthorization: Digest response=\"abc\"\r\n\r\n";
    m.transport = sipstack::TransportType::Udp;
    m.src_host = "127.0.0.1";
    m.src_port = 5070;
    m.dst_host = "127.0.0.1";
    m.dst_port = 5060;
    return m;
}

TEST_F(EngineTest, TraceRingKeepsTheLast500) {
    // One more than the ring holds, so just c0 is pushed out. The stack has not been started here,
    // as tracing does not depend on it.
    for (int i = 0; i < 501; ++i) sip::trace_rx_message(message(true, "OPTIONS", "c" + std::to_string(i)), *engine_);
    auto entries = engine_->trace().snapshot();
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries.front().callId, "c1");
    EXPECT_EQ(entries.back().callId, "c500");
    // Round the ring twice more: still the last 500, oldest first.
    for (int i = 501; i < 1203; ++i) sip::trace_rx_message(message(true, "OPTIONS", "c" + std::to_string(i)), *engine_);
    entries = engine_->trace().snapshot();
    ASSERT_EQ(entries.size(), 500u);
    // 1203 messages were traced in all, so the oldest one kept is 1203 - 500 = 703.
    for (std::size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(entries[i].callId, "c" + std::to_string(703 + i));
    engine_->trace().clear();
    EXPECT_TRUE(engine_->trace().snapshot().empty());
    // The ring takes new entries after being cleared, starting again from one.
    sip::trace_tx_message(message(false, "INVITE", ""), *engine_);
    EXPECT_EQ(engine_->trace().snapshot().size(), 1u);
}

TEST_F(EngineTest, TraceEntryFieldsInTheirOrder) {
    sip::trace_rx_message(message(false, "INVITE", "abc@h"), *engine_);
    auto big = message(true, "REGISTER", "");
    big.printed.clear();  // the stack prints nothing past its limit
    big.src_port = 0;
    sip::trace_tx_message(big, *engine_);
    auto entries = engine_->trace().snapshot();
    ASSERT_EQ(entries.size(), 2u);
    auto j = api::Codec<sip::SipTraceEntry>::encode(entries[0]);
    // The time comes from the clock, so it is overwritten before the exact comparison. Assigning
    // to an existing key keeps its place in the ordered output.
    j["timestampMs"] = 1;
    // The order of the keys counts as well as their values. A response has a null method rather
    // than a missing one, and the credentials are already gone from the stored entry, not just
    // from a view of it.
    EXPECT_EQ(j.dump(),
              R"({"timestampMs":1,"direction":"rx","kind":"response","method":null,"statusCode":180,)"
              R"("reason":"Ringing","cseqNumber":7,"cseqMethod":"INVITE","callId":"abc@h","transport":"UDP",)"
              R"("srcHost":"127.0.0.1","srcPort":5070,"dstHost":"127.0.0.1","dstPort":5060,)"
              R"("raw":"INVITE sip:x SIP/2.0\r\nAuthorization: [REDACTED]\r\n\r\n"})");
    EXPECT_EQ(entries[1].direction, "tx");
    EXPECT_EQ(entries[1].method, "REGISTER");
    // An empty Call-ID and a port of 0 mean "unknown" and are stored as no value, whereas an empty
    // raw text stays an empty string.
    EXPECT_EQ(entries[1].callId, std::nullopt);
    EXPECT_EQ(entries[1].srcPort, std::nullopt);
    EXPECT_EQ(entries[1].raw, "");
}

TEST_F(EngineTest, ByeGuardEndsOnlyTheCallOfTheSamePeer) {
    ASSERT_TRUE(sip::start_stack(*engine_));
    // Both calls have the same peer, so only the Call-ID can tell them apart. They are put
    // straight into the fake, without dialling.
    for (const auto& [id, sip_call_id] : {std::pair{3, "call-1"}, std::pair{4, "call-2"}}) {
        sipstack::CallInfo call;
        call.id = id;
        call.call_id = sip_call_id;
        call.peer_host = "127.0.0.1";
        call.peer_port = 5070;
        fake_->calls[id] = call;
    }
    logs::init();
    logs::clear_log_buffer();

    // Each of these messages misses the match in one point only: the source port, the transport,
    // the CSeq method or the Call-ID. A hang-up after them would show which check had been lost.
    auto from_elsewhere = message(true, "BYE", "call-1");
    from_elsewhere.src_port = 6000;
    fake_->deliver(from_elsewhere);
    auto over_tcp = message(true, "BYE", "call-1");
    over_tcp.transport = sipstack::TransportType::Tcp;
    fake_->deliver(over_tcp);
    auto not_bye = message(true, "BYE", "call-1");
    not_bye.cseq_method = "INVITE";
    fake_->deliver(not_bye);
    fake_->deliver(message(true, "BYE", "no-such-call"));
    EXPECT_TRUE(fake_->hung_up_calls.empty());

    fake_->deliver(message(true, "BYE", "call-1"));
    // Call 3 alone is ended; call 4 shares the peer but not the Call-ID.
    EXPECT_EQ(fake_->hung_up_calls, std::vector<int>{3});
    int warnings = 0;
    for (const auto& e : logs::snapshot_logs())
        if (e.message == "malformed BYE intercepted for Call-ID=call-1; hanging up pjsua call 3") ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST(PjLogWriter, LevelsBlanksAndRedaction) {
    const auto saved = logs::max_level();
    logs::init();
    logs::set_max_level(logs::Level::Debug);
    logs::clear_log_buffer();
    const std::string blank = "  \t\r\n";
    // Text of nothing but white space leaves no entry, so the four writes here give three entries.
    sip::stack_log_writer(3, blank.c_str(), static_cast<int>(blank.size()));
    const std::string auth = "Authorization: Digest response=\"x\"\r\n";
    sip::stack_log_writer(4, auth.c_str(), static_cast<int>(auth.size()));
    // The stack's levels are mapped to the log's: 2 becomes Warn, 4 becomes Info and 6 becomes
    // Debug. The level was set to Debug above so that this last one is kept.
    sip::stack_log_writer(6, "deep", 4);
    sip::stack_log_writer(2, "careful", 7);
    const auto entries = logs::snapshot_logs();
    // Put back before the first ASSERT, because a failed one would leave the test with the level
    // still changed.
    logs::set_max_level(saved);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "Authorization: [REDACTED]");
    EXPECT_EQ(entries[0].target, "pjsip");
    EXPECT_EQ(entries[0].level, logs::level_name(logs::Level::Info));
    EXPECT_EQ(entries[1].level, logs::level_name(logs::Level::Debug));
    EXPECT_EQ(entries[2].level, logs::level_name(logs::Level::Warn));
}

TEST(ToCString, TextWithANulByteBecomesEmpty) {
    // The length is given because the literal alone would end at the NUL byte. Text that a C
    // string cannot hold whole becomes empty, rather than being cut to "pa" and used as a
    // different value.
    EXPECT_EQ(sip::to_c_string(std::string("pa\0ss", 5)), "");
    EXPECT_EQ(sip::to_c_string("pass"), "pass");
}

}  // namespace
