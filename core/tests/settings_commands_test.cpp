#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "database/managed_settings.h"
#include "database/settings.h"
#include "support/headless_process.h"
#include "support/raw_sqlite.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

using nlohmann::json;

namespace {

std::string sql_text(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

class ManagedSettings : public testsupport::StoreTest {
protected:
    void store_document(const std::string& text) {
        ASSERT_TRUE(database::settings::set_value(database::kProvisioningConfigKey, text, db()));
    }
};

TEST_F(ManagedSettings, OnlyAScalarPinInAReadableDocumentManagesAKey) {
    EXPECT_FALSE(database::is_setting_managed("audio.ec", db()));  // no document at all

    const std::pair<const char*, bool> documents[] = {
        {R"({"managed_settings":{"audio.ec":false}})", true},
        {R"({"managed_settings":{"audio.ec":0.5}})", true},
        {R"({"managed_settings":{"audio.ec":""}})", true},
        {R"({"managed_settings":{"audio.ec":null}})", false},
        {R"({"managed_settings":{"audio.ec":[true]}})", false},
        {R"({"managed_settings":{"audio.ec":{}}})", false},
        {R"({"managed_settings":{"Audio.ec":true,"audio.ec ":true}})", false},
        {R"({"managed_settings":["audio.ec"]})", false},
        {R"({"features":{"audio.ec":true}})", false},
        {R"(["managed_settings"])", false},
        {R"("{\"managed_settings\":{\"audio.ec\":true}}")", false},
        {"not json {", false},
        {"", false},
    };
    for (const auto& [document, managed] : documents) {
        store_document(document);
        EXPECT_EQ(database::is_setting_managed("audio.ec", db()), managed) << document;
    }
}

TEST(ReservedSettingKeys, AreExactlyThoseBeginningWithProvAndADot) {
    EXPECT_TRUE(database::is_reserved_setting_key("prov."));
    EXPECT_TRUE(database::is_reserved_setting_key("prov.config"));
    EXPECT_FALSE(database::is_reserved_setting_key("prov"));
    EXPECT_FALSE(database::is_reserved_setting_key("provx"));
    EXPECT_FALSE(database::is_reserved_setting_key("Prov.url"));
    EXPECT_FALSE(database::is_reserved_setting_key(" prov.url"));
}

class SettingsCommands : public ::testing::Test {
protected:
    std::string db_path() const { return (tmp_.path() / "com.zentavir.orlentic" / "orlentic.db").string(); }

    testsupport::TempDir tmp_;
    testsupport::HeadlessProcess host_{{tmp_.path()}};
};

TEST_F(SettingsCommands, SetSettingRefusesReservedAndManagedKeys) {
    EXPECT_EQ(host_.request("set_setting", {{"key", "prov.config"}, {"value", "{}"}})["err"],
              "setting key 'prov.config' is reserved");
    EXPECT_EQ(host_.request("set_setting", {{"key", "prov.url"}, {"value", "x"}})["err"],
              "setting key 'prov.url' is reserved");
    for (const char* key : {"prov", "Prov.url", "provx", "audio.ec"})
        EXPECT_EQ(host_.request("set_setting", {{"key", key}, {"value", "v"}})["ok"], nullptr) << key;

    // The provisioning code writes its document itself; the store sees it on
    // the very next call.
    testsupport::RawSqlite(db_path()).exec(
        "INSERT INTO settings (key, value) VALUES ('prov.config', " +
        sql_text(R"({"managed_settings":{"audio.ec":false,"net.stun":null,"sys.lang":"pt-BR"}})") + ")");

    EXPECT_EQ(host_.request("set_setting", {{"key", "audio.ec"}, {"value", "true"}})["err"],
              "setting 'audio.ec' is managed by provisioning");
    EXPECT_EQ(host_.request("set_setting", {{"key", "sys.lang"}, {"value", "en"}})["err"],
              "setting 'sys.lang' is managed by provisioning");
    EXPECT_EQ(host_.request("set_setting", {{"key", "net.stun"}, {"value", ""}})["ok"], nullptr);

    const auto logs = host_.request("get_logs")["ok"];
    std::vector<std::string> warnings;
    for (const auto& entry : logs)
        if (entry["level"] == "WARN" && entry["target"] == "dorvani_lib::commands::settings")
            warnings.push_back(entry["message"]);
    EXPECT_EQ(warnings, (std::vector<std::string>{"set_setting rejected: 'audio.ec' is managed by provisioning",
                                                  "set_setting rejected: 'sys.lang' is managed by provisioning"}));

    EXPECT_EQ(host_.request("get_setting", {{"key", "audio.ec"}})["ok"], "v");
    EXPECT_EQ(host_.request("get_setting", {{"key", "net.stun"}})["ok"], "");
    EXPECT_EQ(host_.request("get_setting", {{"key", "prov.config"}})["ok"],
              R"({"managed_settings":{"audio.ec":false,"net.stun":null,"sys.lang":"pt-BR"}})");
    EXPECT_EQ(host_.request("get_setting", {{"key", "no.such.key"}})["ok"], nullptr);

    // Clearing the document releases its keys.
    testsupport::RawSqlite(db_path()).exec("DELETE FROM settings WHERE key = 'prov.config'");
    EXPECT_EQ(host_.request("set_setting", {{"key", "audio.ec"}, {"value", "true"}})["ok"], nullptr);
    EXPECT_EQ(host_.finish(), 0);
}

TEST_F(SettingsCommands, ValuesAreStoredUnchangedAndListedAsPairs) {
    for (const char* value : {"", "  padded  ", "\"quoted json\"", "{not json"}) {
        EXPECT_EQ(host_.request("set_setting", {{"key", "t.value"}, {"value", value}})["ok"], nullptr);
        EXPECT_EQ(host_.request("get_setting", {{"key", "t.value"}})["ok"], value);
    }
    EXPECT_EQ(host_.request("set_setting", {{"key", "t.value"}, {"value", 5}})["err"],
              "invalid args `value` for command `set_setting`: invalid type: integer `5`, expected a string");

    testsupport::RawSqlite(db_path()).exec("INSERT INTO settings (key, value) VALUES ('prov.managed', 'true')");
    auto all = host_.request("get_all_settings")["ok"];
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, json::parse(R"([["migration.srtp_normalize_to_disabled_v1","done"],)"
                               R"(["prov.managed","true"],["t.value","{not json"]])"));
    EXPECT_EQ(host_.finish(), 0);
}

TEST_F(SettingsCommands, AppInfoAnswersItsFixedBytes) {
    const std::string line = host_.request_raw("get_app_info");
    EXPECT_EQ(line.substr(line.find("\"ok\"")),
              "\"ok\":{\"description\":\"Orlentic \xE2\x80\x94 softphone corporativo multiplataforma\","
              "\"name\":\"Orlentic\",\"version\":\"0.9.6\"}}");
    EXPECT_EQ(host_.finish(), 0);
}

}  // namespace
