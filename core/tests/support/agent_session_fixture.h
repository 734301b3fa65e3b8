#pragma once
// An agent service on an engine with a stack in memory, a store file of its
// own and the loopback call-centre server, with the user's two regular
// accounts "a" and "b" among rows the agent must leave alone.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/session.h"
#include "api/events.h"
#include "common/log.h"
#include "database/accounts.h"
#include "sip/accounts.h"
#include "sip/engine.h"
#include "support/fake_stack.h"
#include "support/fake_call_centre.h"
#include "support/recording_app.h"
#include "support/store_fixture.h"

namespace testsupport {

inline const std::string kAvailable = R"(agent:status-changed {"status":"available","pausaId":null,"pausaLabel":null})";
inline const std::string kOffline = R"(agent:status-changed {"status":"offline","pausaId":null,"pausaLabel":null})";

class AgentSessionFixture : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        logs::init();
        logs::clear_log_buffer();
        app_ = std::make_shared<RecordingApp>();
        sip::EngineOptions options;
        options.make_stack = [this] {
            auto fake = std::make_unique<sipstack::FakeStack>();
            if (no_tls_) fake->fail_transport_tls = sipstack::kENotSup;
            fake_ = fake.get();
            return fake;
        };
        options.events = api::app_event_sink(app_);
        engine_ = std::make_unique<sip::Engine>(app_, db(), options);
        agent_ = std::make_unique<agent::AgentService>(agent::AgentEnvironment{engine_.get(), &db(), {}});

        // Oldest first: a, then rows the login must leave alone, then b.
        add_row("a", true, true, "2020-01-01 00:00:01");
        add_row("inactive", false, true, "2020-01-01 00:00:02");
        add_row("manual", true, false, "2020-01-01 00:00:03");
        add_row("__agent__", true, true, "2020-01-01 00:00:04");
        add_row("b", true, true, "2020-01-01 00:00:05");
    }
    void TearDown() override {
        agent_.reset();
        engine_.reset();
    }

    void add_row(const std::string& id, bool active, bool on_start, const std::string& created) {
        database::AccountRow row;
        row.id = id;
        row.display_name = id;
        row.sip_user = id;
        row.sip_domain = "127.0.0.1";
        row.transport = "UDP";
        row.port = 5060;
        row.is_active = active;
        row.register_on_start = on_start;
        row.srtp_mode = "disabled";
        ASSERT_TRUE(database::upsert_account(row, db()));
        open_raw().exec("UPDATE accounts SET created_at = '" + created + "' WHERE id = '" + id + "'");
    }

    // Puts the user's accounts on the engine, as the interface does at start.
    void register_user_accounts() {
        for (const char* id : {"a", "b"}) {
            database::AccountConfig config;
            config.id = id;
            config.sip_user = id;
            config.sip_domain = "127.0.0.1";
            config.register_on_start = true;
            ASSERT_TRUE(sip::add_account(*engine_, config));
        }
    }

    bool in_engine(const std::string& id) { return engine_->accounts().find(id).has_value(); }
    int acc_id(const std::string& id) { return engine_->accounts().find(id)->acc_id; }

    orl::Result<api::AgentSessionInfo, agent::AgentError> login(const std::string& ramal = "2001") {
        return agent_->login(app_, fake_cc_.url(), "ana", "pw", ramal);
    }

    std::string warnings(const std::string& target) {
        std::string out;
        for (const auto& entry : logs::snapshot_logs())
            if (entry.level == "WARN" && entry.target == target) out += entry.message + "\n";
        return out;
    }

    bool no_tls_ = false;
    std::shared_ptr<RecordingApp> app_;
    std::unique_ptr<sip::Engine> engine_;
    sipstack::FakeStack* fake_ = nullptr;
    std::unique_ptr<agent::AgentService> agent_;
    FakeCallCentre fake_cc_;
};

}  // namespace testsupport
