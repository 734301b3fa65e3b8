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
    };
    for (const auto& c : cases) {
        const auto sent = serve(c.request);
        ASSERT_EQ(sent.size(), 1u) << c.request;
        EXPECT_EQ(sent[0], c.answer) << c.request;
    }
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
