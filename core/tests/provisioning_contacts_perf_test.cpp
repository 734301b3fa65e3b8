#include <time.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "api/command_records.h"
#include "api/provisioning_records.h"
#include "common/log.h"
#include "database/contacts.h"
#include "net/address_guard.h"
#include "provisioning/contact_list.h"
#include "provisioning/process_sampler.h"
#include "support/headless_process.h"
#include "support/loopback_http_server.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

using nlohmann::json;
using testsupport::LoopbackHttpServer;
using testsupport::ScriptedReply;

namespace {

class ProvisionedContacts : public testsupport::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        logs::init();
        logs::clear_log_buffer();
        net::allow_loopback_port_for_tests(lists_.port());
    }
    orl::Result<std::uint64_t> fetch(const std::string& path) {
        return provisioning::fetch_provisioned_contacts(lists_.url(path), {}, db());
    }

    LoopbackHttpServer lists_;
};

TEST_F(ProvisionedContacts, StoresNamedEntriesWithLampsOff) {
    database::Contact local;
    local.id = "a";
    local.name = "Local";
    local.blf_enabled = true;
    local.extension = "2000";
    ASSERT_TRUE(database::upsert_contact(local, db()));
    lists_.route("/list", ScriptedReply::json(
                              404, R"({"contacts":[{"id":"a","name":"Ana","extension":"2001","blf_enabled":true},)"
                                   R"({"name":"  ","blf_enabled":true},{"name":""},{"name":7}],"other":1})"));
    auto stored = fetch("/list?token=s3cret");
    // A 404 answer is no list, whatever its body.
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.message(), "fetch failed: HTTP status 404");

    lists_.route("/list", ScriptedReply::json(
                              200, R"({"contacts":[{"id":"a","name":"Ana","extension":"2001","blf_enabled":true},)"
                                   R"({"name":"  ","blf_enabled":true},{"name":""},{"name":7}],"other":1})"));
    stored = fetch("/list?token=s3cret");
    ASSERT_TRUE(stored) << stored.message();
    EXPECT_EQ(*stored, 2u);
    auto contacts = database::list_all_contacts(db());
    ASSERT_EQ(contacts->size(), 2u);
    for (const auto& c : *contacts) EXPECT_FALSE(c.blf_enabled) << c.name;
    auto ana = database::find_contact("a", db());
    EXPECT_EQ((*ana)->name, "Ana");
    EXPECT_EQ((*ana)->source, "local") << "an overwritten local contact stays local";

    bool logged = false;
    for (const auto& e : logs::snapshot_logs()) {
        EXPECT_EQ(e.message.find("s3cret"), std::string::npos) << e.message;
        if (e.message == "Provisioned 2 contacts from " + lists_.url("/list")) logged = e.level == "INFO";
    }
    EXPECT_TRUE(logged);
}

TEST_F(ProvisionedContacts, ListsWithoutAContactsArray) {
    for (const char* body : {R"([{"name":"Ana"}])", R"({"people":[]})", R"({"contacts":{"name":"Ana"}})"}) {
        lists_.route("/bad", ScriptedReply::json(200, body));
        EXPECT_EQ(fetch("/bad").message(), "missing 'contacts' array in JSON") << body;
    }
    lists_.route("/empty", ScriptedReply::json(200, R"({"contacts":[]})"));
    EXPECT_EQ(fetch("/empty").value(), 0u);
    EXPECT_TRUE(database::list_all_contacts(db())->empty());
}

TEST(PerfSample, MegabytesAndTheirText) {
    EXPECT_EQ(api::Codec<api::PerfSample>::encode(provisioning::perf_sample(
                  provisioning::ProcessFigures{104857600, 12.5f})).dump(),
              R"({"mem_mb":100.0,"cpu_pct":12.5})");
    EXPECT_EQ(api::Codec<api::PerfSample>::encode(provisioning::perf_sample(std::nullopt)).dump(),
              R"({"mem_mb":0.0,"cpu_pct":0.0})");
}

double process_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The figure is held against the process's own processor clock over the
// same interval; on a machine loaded by other work the two threads may get
// less than two processors, and then only the agreement is checked.
TEST(PerfSample, TwoBusyThreadsShowAboutTwoProcessors) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
    provisioning::ProcessSampler sampler;
    const pid_t self = ::getpid();
    std::atomic<bool> stop{false};
    auto spin = [&stop] {
        volatile std::uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    };
    sampler.refresh(self);
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    std::thread a(spin), b(spin);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    sampler.refresh(self);
    const double cpu_used = process_cpu_seconds() - cpu_start;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    stop = true;
    a.join();
    b.join();
    const auto figures = sampler.lookup(self);
    ASSERT_TRUE(figures);
    const double measured = cpu_used / wall * 100.0;
    EXPECT_NEAR(figures->cpu_percent, measured, 25.0);
    if (measured >= 175.0) {
        EXPECT_GE(figures->cpu_percent, 150.0f);
        EXPECT_LE(figures->cpu_percent, 250.0f);
    }
    EXPECT_GT(figures->memory_bytes, 0u);
    sampler.refresh(999999999);
    EXPECT_FALSE(sampler.lookup(999999999));
}

TEST(TelemetryHost, SystemInfoAndAPerfSample) {
    testsupport::TempDir home;
    testsupport::HeadlessProcess host({home.path()});
    EXPECT_EQ(host.request_raw("telemetry_get_system_info"),
              R"({"id":1,"ok":{"os":"linux","arch":"x86_64","app_version":"0.9.6"}})");
    const json sample = host.request("telemetry_get_perf")["ok"];
    EXPECT_GT(sample["mem_mb"].get<double>(), 1.0);
    EXPECT_TRUE(sample["cpu_pct"].is_number());
}

}  // namespace
