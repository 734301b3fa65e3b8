#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/store_records.h"
#include "database/softkeys.h"
#include "support/headless_process.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

using database::Softkey;
using nlohmann::json;

namespace {

// --- The action check ------------------------------------------------------

struct ActionCase {
    std::optional<std::string> type;
    std::optional<std::string> value;
    std::string error;  // empty: the check passes
};

void PrintTo(const ActionCase& c, std::ostream* os) {
    *os << (c.type ? "'" + *c.type + "'" : "(none)") << " / " << (c.value ? "'" + *c.value + "'" : "(none)");
}

class SoftkeyAction : public ::testing::TestWithParam<ActionCase> {};

TEST_P(SoftkeyAction, AcceptsOrRefusesWithItsText) {
    const ActionCase& c = GetParam();
    Softkey key{.id = 1, .position = 1, .action_type = c.type, .action_value = c.value};
    auto status = database::validate_softkey_action(key);
    if (c.error.empty()) {
        EXPECT_TRUE(status) << status.message();
    } else {
        ASSERT_FALSE(status);
        EXPECT_EQ(status.message(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    NoActionAndUnknownKinds, SoftkeyAction,
    ::testing::Values(ActionCase{std::nullopt, std::nullopt, ""}, ActionCase{std::nullopt, "ftp://anything", ""},
                      ActionCase{"dnd", std::nullopt, ""}, ActionCase{"dnd", "ignored", ""},
                      ActionCase{"Dial", "1000", "softkey action 'Dial' not allowed"},
                      ActionCase{"dial ", "1000", "softkey action 'dial ' not allowed"},
                      ActionCase{"none", std::nullopt, "softkey action 'none' not allowed"},
                      ActionCase{"script", "alert(1)", "softkey action 'script' not allowed"},
                      ActionCase{"", "1000", "softkey action '' not allowed"}));

INSTANTIATE_TEST_SUITE_P(
    DestinationsAndDigits, SoftkeyAction,
    ::testing::Values(ActionCase{"dial", "1000", ""}, ActionCase{"dial", "+55(11)3333-4444", ""},
                      ActionCase{"dial", "sip:1000@pbx.example", ""},
                      ActionCase{"dial", std::nullopt, "invalid destination length"},
                      ActionCase{"dial", "12;34", "destination must be a number or sip URI"},
                      ActionCase{"transfer", "<sip:1@h>", "destination contains forbidden characters"},
                      ActionCase{"transfer", "2000", ""},
                      ActionCase{"transfer", std::nullopt, "invalid destination length"},
                      ActionCase{"dtmf", "123*#", ""},
                      ActionCase{"dtmf", std::nullopt, "invalid dtmf length"},
                      ActionCase{"dtmf", "12x", "dtmf contains forbidden characters"}));

INSTANTIATE_TEST_SUITE_P(
    Urls, SoftkeyAction,
    ::testing::Values(ActionCase{"url", "https://crm.example/ticket?id=1", ""},
                      ActionCase{"url", "HTTPS://CRM.EXAMPLE/", ""}, ActionCase{"url", "Http://crm.example", ""},
                      ActionCase{"url", "tel:+551133334444", ""}, ActionCase{"url", "TEL:+551133334444", ""},
                      ActionCase{"url", "sip:1000@pbx.example", ""}, ActionCase{"url", "SIPS:1000@pbx.example", ""},
                      ActionCase{"url", "mailto:suporte@example.com", ""},
                      ActionCase{"url", "ftp://files.example/", "softkey url scheme 'ftp' not allowed"},
                      ActionCase{"url", "FTP://files.example/", "softkey url scheme 'ftp' not allowed"},
                      ActionCase{"url", "javascript:alert(1)", "softkey url scheme 'javascript' not allowed"},
                      ActionCase{"url", "file:///etc/passwd", "softkey url scheme 'file' not allowed"},
                      ActionCase{"url", std::nullopt, "softkey url: relative URL without a base"},
                      ActionCase{"url", "crm.example/ticket", "softkey url: relative URL without a base"},
                      ActionCase{"url", "https://[::1/", "softkey url: invalid IPv6 address"},
                      ActionCase{"url", "https://crm.example:70000/", "softkey url: invalid port number"}));

// --- Reading the record ----------------------------------------------------

TEST(SoftkeyJson, ReadsRequiredAndOptionalFields) {
    auto full = api::Codec<Softkey>::decode(json::parse(
        R"({"id":-3,"position":0,"label":"CRM","icon":null,"actionType":"url","actionValue":"https://x","isActive":false,"extra":[1]})"));
    ASSERT_TRUE(full) << full.message();
    EXPECT_EQ(*full, (Softkey{.id = -3, .position = 0, .label = "CRM", .action_type = "url",
                              .action_value = "https://x", .is_active = false}));

    const std::pair<const char*, const char*> refusals[] = {
        {R"({"position":1,"isActive":true})", "missing field `id`"},
        {R"({"id":1,"isActive":true})", "missing field `position`"},
        {R"({"id":1,"position":1})", "missing field `isActive`"},
        {R"({"id":"1","position":1,"isActive":true})", "invalid type: string \"1\", expected i32"},
        {R"({"id":2147483648,"position":1,"isActive":true})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"id":1,"position":-2147483649,"isActive":true})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"id":1.5,"position":1,"isActive":true})", "invalid type: floating point `1.5`, expected i32"},
        {R"({"id":1,"position":1,"isActive":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"id":1,"position":1,"isActive":true,"label":5})", "invalid type: integer `5`, expected a string"},
        {R"([1,2])", "invalid type: sequence, expected struct Softkey"},
    };
    for (const auto& [text, error] : refusals) {
        auto read = api::Codec<Softkey>::decode(json::parse(text));
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.message(), error) << text;
    }
}

// --- The table -------------------------------------------------------------

class SoftkeyStore : public testsupport::StoreTest {};

TEST_F(SoftkeyStore, ListsByPositionAndOverwritesEveryColumn) {
    const Softkey a{.id = 10, .position = 2, .label = "A", .icon = "phone", .action_type = "dial",
                    .action_value = "1000", .is_active = true};
    const Softkey b{.id = 11, .position = -1, .is_active = false};
    const Softkey c{.id = 0, .position = 2, .label = "C", .action_type = "dnd", .is_active = true};
    for (const auto& key : {a, b, c}) ASSERT_TRUE(database::upsert_softkey(key, db()));

    auto listed = database::list_softkeys(db());
    ASSERT_TRUE(listed) << listed.message();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0], b);
    // Equal positions are both listed, next to each other, in either order.
    EXPECT_EQ((*listed)[1].position, 2);
    EXPECT_EQ((*listed)[2].position, 2);

    // Saving the same id without label or action clears them.
    ASSERT_TRUE(database::upsert_softkey(Softkey{.id = 10, .position = 5, .is_active = false}, db()));
    auto raw = open_raw();
    EXPECT_EQ(raw.rows("SELECT position, label, icon, action_type, action_value, is_active FROM softkeys WHERE id=10"),
              (std::vector<std::vector<std::optional<std::string>>>{
                  {"5", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0"}}));

    ASSERT_TRUE(database::delete_softkey_row(10, db()));
    ASSERT_TRUE(database::delete_softkey_row(999, db()));
    EXPECT_EQ(raw.column("SELECT id FROM softkeys ORDER BY id"), (std::vector<std::string>{"0", "11"}));
}

TEST_F(SoftkeyStore, AnUnreadableRowFailsTheWholeList) {
    auto raw = open_raw();
    raw.exec("INSERT INTO softkeys (id, position, is_active) VALUES (1, 1, 1), (2, 2, 'yes')");
    auto listed = database::list_softkeys(db());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.message(), "Invalid column type Text at index: 6, name: is_active");
}

// --- The commands, through the headless host -------------------------------

TEST(SoftkeyCommands, SaveListAndDeleteThroughTheHost) {
    testsupport::TempDir tmp;
    testsupport::HeadlessProcess host({tmp.path()});

    const json f1 = {{"id", 1}, {"position", 1}, {"label", "Suporte"}, {"actionType", "dial"},
                     {"actionValue", "2000"}, {"isActive", true}};
    const json f2 = {{"id", 2}, {"position", 0}, {"actionType", "url"}, {"actionValue", "HTTPS://CRM.example/a"},
                     {"isActive", false}};
    EXPECT_EQ(host.request("save_softkey", {{"softkey", f1}})["ok"], nullptr);
    EXPECT_EQ(host.request("save_softkey", {{"softkey", f2}})["ok"], nullptr);

    EXPECT_EQ(host.request("save_softkey", {{"softkey", {{"id", 3}, {"position", 2}, {"actionType", "script"},
                                                         {"isActive", true}}}})["err"],
              "softkey action 'script' not allowed");
    EXPECT_EQ(host.request("save_softkey", {{"softkey", {{"id", 3}, {"position", 2}, {"actionType", "url"},
                                                         {"actionValue", "ftp://x/"}, {"isActive", true}}}})["err"],
              "softkey url scheme 'ftp' not allowed");
    EXPECT_EQ(host.request("save_softkey", {{"softkey", {{"id", 3}, {"position", 2}}}})["err"],
              "invalid args `softkey` for command `save_softkey`: missing field `isActive`");
    EXPECT_EQ(host.request("save_softkey", {{"softkey", nullptr}})["err"],
              "invalid args `softkey` for command `save_softkey`: invalid type: null, expected struct Softkey");
    EXPECT_EQ(host.request("save_softkey", json::object())["err"],
              "invalid args `softkey` for command `save_softkey`: command save_softkey missing required key softkey");

    // Records keep their declared member order on the wire.
    const std::string listed = host.request_raw("get_softkeys");
    EXPECT_EQ(listed.substr(listed.find("\"ok\"")),
              R"("ok":[{"id":2,"position":0,"label":null,"icon":null,"actionType":"url",)"
              R"("actionValue":"HTTPS://CRM.example/a","isActive":false},)"
              R"({"id":1,"position":1,"label":"Suporte","icon":null,"actionType":"dial",)"
              R"("actionValue":"2000","isActive":true}]})");

    EXPECT_EQ(host.request("delete_softkey", {{"id", "1"}})["err"],
              "invalid args `id` for command `delete_softkey`: invalid type: string \"1\", expected i32");
    EXPECT_EQ(host.request("delete_softkey", {{"id", 1}})["ok"], nullptr);
    EXPECT_EQ(host.request("delete_softkey", {{"id", 77}})["ok"], nullptr);
    const auto after = host.request("get_softkeys")["ok"];
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["id"], 2);
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
