#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "api/envelope.h"

using api::Json;
using api::OJson;

namespace {

// What one text becomes on any transport: the answer a command that echoes
// its arguments sends back, or the refusal of an unreadable request.
std::vector<std::string> serve(const std::string& text) {
    api::CommandSurface surface;
    surface.add_sync("echo", {"value"}, [](std::optional<Json> value) -> orl::Result<Json> {
        return value.value_or(Json("none"));
    });
    surface.add_sync("fail", {}, []() -> orl::Status { return orl::make_error("engine not initialized"); });
    std::vector<std::string> sent;
    api::serve_text(surface, {}, text, [&sent](std::string line) { sent.push_back(std::move(line)); });
    return sent;
}

}  // namespace

// The headless host's lines, the web view's messages and the test bridge's
// frames are all read by this one parser.
TEST(Envelope, OneRequestGivesOneAnswerWithItsId) {
    struct Case {
        const char* request;
        const char* answer;
    };
    const Case cases[] = {
        // the line host's form, ids of any JSON kind
        {R"({"id":1,"cmd":"echo","args":{"value":"a"}})", R"({"id":1,"ok":"a"})"},
        {R"({"id":"x-7","cmd":"echo","args":{"value":[1,2]}})", R"({"id":"x-7","ok":[1,2]})"},
        // the web view's form: no id
        {R"({"cmd":"echo","args":{"value":true}})", R"({"id":null,"ok":true})"},
        {R"({"cmd":"echo"})", R"({"id":null,"ok":"none"})"},
        // a body that is not an object has no members
        {R"({"id":2,"cmd":"echo","args":[1]})", R"({"id":2,"ok":"none"})"},
        {R"({"id":3,"cmd":"echo","bytes":[1,2]})",
         R"({"id":3,"err":"invalid args `value` for command `echo`: command echo expected a value for key value but the IPC call used a bytes payload"})"},
        {R"({"id":4,"cmd":"fail"})", R"({"id":4,"err":"engine not initialized"})"},
        {R"({"id":5,"cmd":"Echo"})", R"({"id":5,"err":"Command Echo not found"})"},
        {R"({"id":6,"cmd":" echo"})", R"({"id":6,"err":"Command  echo not found"})"},
        // unreadable requests still settle the caller's call
        {R"({"id":7,"cmd":5})", R"({"id":7,"err":"invalid request: \"cmd\" must be a string"})"},
        {R"({"id":8})", R"({"id":8,"err":"invalid request: \"cmd\" must be a string"})"},
        {R"([1,2])", R"({"id":null,"err":"invalid request: not a JSON object"})"},
        {R"({"id":9,"cmd":"echo")", R"({"id":null,"err":"invalid request: not a JSON object"})"},
        // a key given twice, at any depth, is refused, never "last one wins";
        // the id is answered wherever it stands
        {R"({"id":10,"cmd":"echo","args":{"value":1,"value":2}})",
         R"({"id":10,"err":"invalid request: duplicate key `value`"})"},
        {R"({"cmd":"fail","id":11,"cmd":"echo"})", R"({"id":11,"err":"invalid request: duplicate key `cmd`"})"},
        {R"({"args":{"value":[{"a":1,"a":1}]},"cmd":"echo","id":"late"})",
         R"({"id":"late","err":"invalid request: duplicate key `a`"})"},
        {R"({"id":12,"id":13,"cmd":"echo"})", R"({"id":null,"err":"invalid request: duplicate key `id`"})"},
        {R"({"id":{"k":1,"k":2},"cmd":"echo"})", R"({"id":null,"err":"invalid request: duplicate key `k`"})"},
        {R"({"id":14,"cmd":"echo","args":{"value":1,"value":2})", R"({"id":null,"err":"invalid request: not a JSON object"})"},
        // the same key in different objects is no repetition
        {R"({"id":15,"cmd":"echo","args":{"value":{"id":1,"cmd":[{"x":1},{"x":2}]}}})",
         R"({"id":15,"ok":{"cmd":[{"x":1},{"x":2}],"id":1}})"},
    };
    for (const auto& c : cases) {
        const auto sent = serve(c.request);
        ASSERT_EQ(sent.size(), 1u) << c.request;
        EXPECT_EQ(sent[0], c.answer) << c.request;
    }
}

// Arrays and objects nest at most 127 levels, the request's own object
// included; deeper texts are refused before anything deep is built.
TEST(Envelope, NestingPastTheLimitIsRefusedWithTheId) {
    const auto request = [](std::size_t levels, const std::string& id_member) {
        // The request object and its args are two levels; the rest is the value.
        const std::size_t arrays = levels - 2;
        return "{" + id_member + "\"cmd\":\"echo\",\"args\":{\"value\":" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}}";
    };
    const auto deepest = serve(request(127, "\"id\":1,"));
    ASSERT_EQ(deepest.size(), 1u);
    EXPECT_EQ(deepest[0], "{\"id\":1,\"ok\":" + std::string(125, '[') + std::string(125, ']') + "}");

    const char* refused = "\"err\":\"invalid request: nesting deeper than 127 levels\"}";
    EXPECT_EQ(serve(request(128, "\"id\":2,")), std::vector<std::string>{std::string("{\"id\":2,") + refused});
    // A text far deeper than any stack could walk, its id after the depth.
    std::string huge = "{\"args\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"id\":3,\"cmd\":\"echo\"}";
    EXPECT_EQ(serve(huge), std::vector<std::string>{std::string("{\"id\":3,") + refused});
    // Never closed: not JSON at all, so no id can be trusted.
    EXPECT_EQ(serve("{\"id\":4,\"args\":" + std::string(100000, '[')),
              std::vector<std::string>{"{\"id\":null,\"err\":\"invalid request: not a JSON object\"}"});
}

TEST(Envelope, BlankTextsAreIgnored) {
    for (const char* text : {"", "  ", "\r", "\t\n"}) EXPECT_TRUE(serve(text).empty()) << '"' << text << '"';
}

TEST(Envelope, TextsThatAreNotUtf8AreReplacedNotFatal) {
    const std::string bad = "a\xff" "b";
    EXPECT_EQ(api::answer_text(1, api::Answer{true, OJson(bad)}), "{\"id\":1,\"ok\":\"a\xef\xbf\xbd" "b\"}");
    EXPECT_EQ(api::event_text("sip:trace", OJson{{"raw", bad}}),
              "{\"event\":\"sip:trace\",\"payload\":{\"raw\":\"a\xef\xbf\xbd" "b\"}}");
}

// An event's line is the envelope object dumped whole, whatever the payload.
TEST(Envelope, AnEventLineIsItsEnvelopeObjectDumped) {
    OJson ordered = OJson::object();
    ordered["zeta"] = 1;
    ordered["alpha"] = OJson::array({nullptr, true, 2.5, "line\r\nend \"quoted\" \x01"});
    for (const OJson& payload : {OJson(), OJson::object(), OJson::array(), OJson("text"), OJson(-7), ordered}) {
        for (const std::string event : {"sip:trace", "odd \"name\"\n\xff"}) {
            OJson line = OJson::object();
            line["event"] = event;
            line["payload"] = payload;
            EXPECT_EQ(api::event_text(event, payload), api::dump_json(line));
        }
    }
}
