// Contacts and call history driven through the headless host, as the user
// interface drives them: commands in, answers out, real files underneath.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/raw_sqlite.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::HeadlessProcess;
using testsupport::TempDir;

json contact_json(const std::string& id, const std::string& name) {
    return {{"id", id},          {"name", name},          {"extension", nullptr}, {"phone", nullptr},
            {"email", nullptr},  {"department", nullptr}, {"avatarUrl", nullptr}, {"speedDial", nullptr},
            {"isProvisioned", false}, {"blfEnabled", false}, {"source", "local"}};
}

json ok(HeadlessProcess& host, const std::string& cmd, const json& args = json::object()) {
    json answer = host.request(cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    return answer.value("ok", json());
}

// What survives a CSV round trip: everything but the id and the source.
json exchanged_fields(json contacts) {
    for (auto& c : contacts) {
        c.erase("id");
        c.erase("source");
    }
    return contacts;
}

TEST(ContactsThroughTheHost, ExportedCsvImportsIntoAFreshFolderAsTheSameContacts) {
    std::vector<json> saved = {contact_json("1", "Doe, Jane"), contact_json("2", "Say \"hi\", twice"),
                               contact_json("3", "Two\nLines"), contact_json("4", "Windows\r\nLine"),
                               contact_json("5", "Plain")};
    saved[0]["extension"] = "201";
    saved[0]["phone"] = "+55 11 4000-1234";
    saved[0]["email"] = "jane@example.com";
    saved[0]["department"] = "Sales, \"East\"";
    saved[2]["department"] = "R&D\nLab";
    saved[4]["phone"] = "3333";

    std::string csv;
    json listed_before;
    {
        TempDir home;
        HeadlessProcess host({home.path()});
        for (const auto& c : saved) EXPECT_TRUE(ok(host, "save_contact", {{"contact", c}}).is_null());
        listed_before = ok(host, "get_contacts");
        csv = ok(host, "export_contacts_csv").get<std::string>();
        EXPECT_EQ(host.finish(), 0);
    }
    ASSERT_EQ(listed_before.size(), saved.size());

    TempDir fresh;
    HeadlessProcess host({fresh.path()});
    EXPECT_EQ(ok(host, "import_contacts_csv", {{"csvData", csv}}), 5);
    const json listed_after = ok(host, "get_contacts", {{"search", nullptr}, {"limit", nullptr}, {"offset", nullptr}});
    EXPECT_EQ(exchanged_fields(listed_after), exchanged_fields(listed_before));
    for (const auto& c : listed_after) EXPECT_EQ(c["source"], "csv");
    EXPECT_EQ(ok(host, "export_contacts_csv"), csv) << "the second export equals the first";
    EXPECT_EQ(host.finish(), 0);
}

TEST(ContactsThroughTheHost, LampCallsForAnAccountTheEngineLacksLogTheEnginesAnswer) {
    TempDir home;
    HeadlessProcess host({home.path(), {"--sip-bind", "127.0.0.1"}, {}});
    json lamp = contact_json("c1", "Ana");
    lamp["extension"] = "201";
    lamp["blfEnabled"] = true;
    EXPECT_TRUE(ok(host, "save_contact", {{"contact", lamp}}).is_null()) << "no account: no lamp call";
    lamp["extension"] = "202";
    EXPECT_TRUE(ok(host, "save_contact", {{"contact", lamp}, {"accountId", "acc-1"}}).is_null());
    json other = contact_json("c2", "Bo");
    other["extension"] = "203";
    other["blfEnabled"] = true;
    EXPECT_TRUE(ok(host, "save_contact", {{"contact", other}, {"accountId", "acc-1"}}).is_null());
    EXPECT_TRUE(ok(host, "resubscribe_contact_blfs", {{"defaultAccountId", "acc-1"}}).is_null());
    EXPECT_TRUE(ok(host, "delete_contact", {{"id", "c1"}}).is_null());
    EXPECT_TRUE(ok(host, "delete_contact", {{"id", "c1"}}).is_null());

    std::vector<std::string> warnings;
    for (const auto& entry : ok(host, "get_logs"))
        if (entry["target"] == "dorvani_lib::commands::contacts") {
            EXPECT_EQ(entry["level"], "WARN");
            warnings.push_back(entry["message"]);
        }
    EXPECT_THAT(warnings, ::testing::ElementsAre("BLF subscribe for 202 failed: account acc-1 not found",
                                                 "BLF subscribe for 203 failed: account acc-1 not found",
                                                 "BLF re-subscribe for 202 failed: account acc-1 not found",
                                                 "BLF re-subscribe for 203 failed: account acc-1 not found"))
        << "202 replaced 201: the old lamp's drop and the deletes' drops fail without a log line";
    EXPECT_EQ(ok(host, "get_contacts").size(), 1u);
    EXPECT_EQ(host.finish(), 0);
}

TEST(ContactsThroughTheHost, RefusesMalformedArgumentsBeforeTouchingTheStore) {
    TempDir home;
    HeadlessProcess host({home.path()});
    json partial = contact_json("c1", "Ana");
    partial.erase("blfEnabled");
    EXPECT_EQ(host.request("save_contact", {{"contact", partial}})["err"],
              "invalid args `contact` for command `save_contact`: missing field `blfEnabled`");
    EXPECT_EQ(host.request("save_contact", {{"contact", "Ana"}})["err"],
              "invalid args `contact` for command `save_contact`: invalid type: string \"Ana\", expected struct "
              "Contact");
    EXPECT_EQ(host.request("save_contact")["err"],
              "invalid args `contact` for command `save_contact`: command save_contact missing required key contact");
    EXPECT_EQ(host.request("clear_history_before", {{"timestamp", 1700000000}})["err"],
              "invalid args `timestamp` for command `clear_history_before`: invalid type: integer `1700000000`, "
              "expected a string");
    EXPECT_EQ(host.request("get_contacts", {{"limit", "10"}})["err"],
              "invalid args `limit` for command `get_contacts`: invalid type: string \"10\", expected i64");
    EXPECT_EQ(host.request("import_contacts_csv", {{"csvData", "only the header\n"}})["ok"], 0);
    EXPECT_EQ(ok(host, "get_contacts"), json::array());
    EXPECT_EQ(host.finish(), 0);
}

TEST(ContactsThroughTheHost, ListsTheFirst200ByNameUnlessToldOtherwise) {
    TempDir home;
    HeadlessProcess host({home.path()});
    for (int i = 204; i >= 0; --i)
        ASSERT_TRUE(ok(host, "save_contact", {{"contact", contact_json(std::to_string(i), fmt::format("n{:03}", i))}})
                        .is_null());
    const json first = ok(host, "get_contacts");
    ASSERT_EQ(first.size(), 200u);
    EXPECT_EQ(first.front()["name"], "n000");
    EXPECT_EQ(first.back()["name"], "n199");
    const json rest = ok(host, "get_contacts", {{"limit", -1}, {"offset", 200}});
    ASSERT_EQ(rest.size(), 5u);
    EXPECT_EQ(rest.front()["name"], "n200");
    EXPECT_EQ(ok(host, "get_contacts", {{"search", "n10"}}).size(), 10u);
    EXPECT_EQ(host.finish(), 0);
}

class HistoryThroughTheHost : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = std::make_unique<HeadlessProcess>(HeadlessProcess::Options{home_.path()});
        ok(*host_, "get_call_history");  // the store exists once the host answers
        // 300 calls, one every minute; every third missed, every fifth from "Ana".
        testsupport::RawSqlite raw(home_.path() / "com.zentavir.orlentic" / "orlentic.db");
        std::string sql = "BEGIN;";
        for (int i = 0; i < 300; ++i) {
            const char* direction = i % 3 == 0 ? "missed" : (i % 2 == 0 ? "inbound" : "outbound");
            sql += fmt::format(
                "INSERT INTO call_history (id, direction, remote_number, remote_name, started_at, duration_seconds) "
                "VALUES ('call-{:03}', '{}', '55119{:04}', {}, '{}', {});",
                i, direction, i, i % 5 == 0 ? "'Ana'" : "NULL", 1700000000 + 60 * i, i);
        }
        raw.exec(sql + "COMMIT;");
    }
    std::vector<std::string> ids(const json& args) {
        std::vector<std::string> out;
        for (const auto& entry : ok(*host_, "get_call_history", args)) out.push_back(entry["id"]);
        return out;
    }
    static std::vector<std::string> expected(int from, int to, int step, bool (*keep)(int)) {
        std::vector<std::string> out;
        for (int i = from; i >= to; i -= step)
            if (keep(i)) out.push_back(fmt::format("call-{:03}", i));
        return out;
    }

    TempDir home_;
    std::unique_ptr<HeadlessProcess> host_;
};

TEST_F(HistoryThroughTheHost, PagesNewestFirstThroughTheFilters) {
    const auto all = [](int) { return true; };
    EXPECT_EQ(ids(json::object()), expected(299, 200, 1, all)) << "the default page is the newest 100";
    EXPECT_EQ(ids({{"limit", 25}, {"offset", 100}}), expected(199, 175, 1, all));
    EXPECT_EQ(ids({{"limit", -1}, {"offset", 290}}), expected(9, 0, 1, all)) << "a negative limit is no limit";

    // Missed calls are 297, 294, ...; skipping five starts the page at 282.
    EXPECT_EQ(ids({{"direction", "missed"}, {"limit", 10}, {"offset", 5}}), expected(282, 255, 3, all));
    EXPECT_EQ(ids({{"direction", ""}}), std::vector<std::string>{}) << "the empty direction is compared, not ignored";

    EXPECT_EQ(ids({{"search", "ana"}, {"limit", -1}}), expected(295, 0, 5, all)) << "the name, in any ASCII case";
    EXPECT_EQ(ids({{"search", "5511902_9"}, {"direction", "outbound"}}),
              expected(299, 200, 1, [](int i) { return i % 10 == 9 && i % 3 != 0 && i % 2 == 1; }))
        << "an underscore in the number matches any one character";

    const json first = ok(*host_, "get_call_history", {{"limit", 1}}).at(0);
    EXPECT_EQ(first, json::parse(R"({"id":"call-299","accountId":null,"direction":"outbound",)"
                                 R"("remoteNumber":"551190299","remoteName":null,"contactId":null,)"
                                 R"("startedAt":"1700017940","answeredAt":null,"endedAt":null,)"
                                 R"("durationSeconds":299,"sipCallId":null,"recordingPath":null})"));
}

TEST_F(HistoryThroughTheHost, DeletesOneEntryEntriesBeforeATimeOrAll) {
    EXPECT_TRUE(ok(*host_, "delete_call_record", {{"id", "call-299"}}).is_null());
    EXPECT_TRUE(ok(*host_, "delete_call_record", {{"id", "no-such-call"}}).is_null());
    EXPECT_EQ(ok(*host_, "clear_history_before", {{"timestamp", "1700006000"}}), 100);
    EXPECT_EQ(ok(*host_, "clear_history_before", {{"timestamp", "99999999"}}), 0);
    EXPECT_EQ(ids({{"limit", -1}}).size(), 199u);
    EXPECT_EQ(host_->request("clear_history_before", {{"timestamp", "last week"}})["err"],
              "invalid timestamp 'last week': expected Unix seconds as a decimal integer");
    EXPECT_TRUE(ok(*host_, "clear_call_history").is_null());
    EXPECT_TRUE(ok(*host_, "clear_call_history").is_null());
    EXPECT_EQ(ids(json::object()), std::vector<std::string>{});
    EXPECT_EQ(ok(*host_, "export_history_csv", {{"direction", nullptr}}),
              "direction,remote_number,remote_name,started_at,ended_at,duration_seconds\n");
}

}  // namespace
