// The account records as command arguments: what the reader accepts, the
// defaults of AccountConfig, and the texts of what it refuses.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/command_surface.h"
#include "api/store_records.h"
#include "database/account_records.h"

namespace {

using api::Json;
using api::OJson;

OJson echo(const database::AccountInput& in) {
    auto text = [](const std::optional<std::string>& t) { return t ? OJson(*t) : OJson(nullptr); };
    OJson out = OJson::object();
    out["id"] = in.id;
    out["displayName"] = in.display_name;
    out["sipUser"] = in.sip_user;
    out["sipDomain"] = in.sip_domain;
    out["sipPassword"] = text(in.sip_password);
    out["authUser"] = text(in.auth_user);
    out["outboundProxy"] = text(in.outbound_proxy);
    out["transport"] = in.transport;
    out["port"] = in.port;
    out["registerOnStart"] = in.register_on_start;
    out["srtpMode"] = text(in.srtp_mode);
    return out;
}

// The decoded record, echoed back as JSON; or the rejection text.
api::Answer call(const std::string& command, const Json& args) {
    api::CommandSurface surface;
    surface.add_sync("save_account", {"account"},
                     [](database::AccountInput in) -> orl::Result<OJson> { return echo(in); });
    surface.add_sync("sip_register", {"account"},
                     [](database::AccountConfig config) -> orl::Result<OJson> { return api::Codec<database::AccountConfig>::encode(config); });
    std::optional<api::Answer> answer;
    api::ArgBody body;
    body.value = args;
    EXPECT_TRUE(surface.dispatch({}, {command, body}, [&](api::Answer a) { answer = std::move(a); }));
    return answer.value_or(api::Answer{false, OJson("no answer")});
}

Json full_input() {
    return {{"id", "acc"},        {"displayName", "Desk"}, {"sipUser", "1001"},   {"sipDomain", "pbx"},
            {"transport", "UDP"}, {"port", 5060},          {"registerOnStart", true}};
}

TEST(AccountRecords, InputReadsOptionalTextsAsAbsentOrNullAndIgnoresOtherMembers) {
    Json given = full_input();
    given["authUser"] = nullptr;
    given["isDefault"] = true;  // not a member of the input
    given["srtpMode"] = "optional";
    auto answer = call("save_account", {{"account", given}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(),
              R"({"id":"acc","displayName":"Desk","sipUser":"1001","sipDomain":"pbx","sipPassword":null,)"
              R"("authUser":null,"outboundProxy":null,"transport":"UDP","port":5060,"registerOnStart":true,)"
              R"("srtpMode":"optional"})");
}

TEST(AccountRecords, ConfigTakesDefaultsForAbsentMembersOnly) {
    const Json named = {{"id", "acc"}, {"displayName", "Desk"}, {"sipUser", "1001"}, {"sipDomain", "pbx"}};
    auto answer = call("sip_register", {{"account", named}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(),
              R"({"id":"acc","displayName":"Desk","sipUser":"1001","sipDomain":"pbx","sipPassword":null,)"
              R"("authUser":null,"outboundProxy":null,"transport":"UDP","port":5060,"registerOnStart":false,)"
              R"("srtpMode":"disabled","passwordIsHa1":false,"voicemailUri":null,"pickupPrefix":null})");

    Json with_null_port = named;
    with_null_port["port"] = nullptr;
    EXPECT_EQ(call("sip_register", {{"account", with_null_port}}).value,
              "invalid args `account` for command `sip_register`: invalid type: null, expected u16");
}

TEST(AccountRecords, RefusedArgumentsNameTheKeyAndTheCommand) {
    auto input_without = [](const char* member) {
        Json j = full_input();
        j.erase(member);
        return j;
    };
    auto input_with = [](const char* member, Json value) {
        Json j = full_input();
        j[member] = std::move(value);
        return j;
    };
    const std::string save = "invalid args `account` for command `save_account`: ";
    const std::string reg = "invalid args `account` for command `sip_register`: ";
    struct Case {
        const char* command;
        Json args;
        std::string error;
    } cases[] = {
        {"save_account", Json::object(), save + "command save_account missing required key account"},
        {"save_account", {{"account", "acc"}},
         save + "invalid type: string \"acc\", expected struct AccountInput"},
        {"save_account", {{"account", nullptr}}, save + "invalid type: null, expected struct AccountInput"},
        {"save_account", {{"account", input_without("sipUser")}}, save + "missing field `sipUser`"},
        {"save_account", {{"account", input_without("registerOnStart")}}, save + "missing field `registerOnStart`"},
        {"save_account", {{"account", input_with("port", 1.5)}},
         save + "invalid type: floating point `1.5`, expected i32"},
        {"save_account", {{"account", input_with("port", 4294967296)}},
         save + "invalid value: integer `4294967296`, expected i32"},
        {"save_account", {{"account", input_with("port", "5060")}},
         save + "invalid type: string \"5060\", expected i32"},
        {"save_account", {{"account", input_with("sipPassword", 1234)}},
         save + "invalid type: integer `1234`, expected a string"},
        {"save_account", {{"account", input_with("transport", nullptr)}},
         save + "invalid type: null, expected a string"},
        {"sip_register", {{"account", Json::array()}}, reg + "invalid type: sequence, expected struct AccountConfig"},
        {"sip_register", {{"account", input_without("displayName")}}, reg + "missing field `displayName`"},
        {"sip_register", {{"account", input_with("port", 65536)}},
         reg + "invalid value: integer `65536`, expected u16"},
        {"sip_register", {{"account", input_with("port", -1)}}, reg + "invalid value: integer `-1`, expected u16"},
        {"sip_register", {{"account", input_with("passwordIsHa1", "yes")}},
         reg + "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.args.dump();
        EXPECT_EQ(answer.value, c.error) << c.args.dump();
    }
}

}  // namespace
