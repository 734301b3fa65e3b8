/*
 * Checks how a command surface turns a JSON body into typed arguments, runs the named command and
 * hands its result to a callback. Stub commands with different parameter types echo what they
 * decoded, so a test can compare the answer with the body it sent. Synchronous commands go through
 * a helper that expects the answer before dispatch returns, while the asynchronous ones collect
 * answers under a mutex and wait for them. Error texts are compared whole, so a change of wording
 * in the decoder fails here too.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "api/command_surface.h"

using api::Answer;
using api::ArgBody;
using api::CommandSurface;
using api::Json;
using api::OJson;

namespace {

// The type of each lambda's parameter picks the decoding under test, and the names in braces are
// the body's keys, matched to the parameters by position.
CommandSurface make_surface(orl::WorkerPool* pool = nullptr) {
    CommandSurface s(pool);
    s.add_sync("t_text", {"value"}, [](std::string v) -> orl::Result<OJson> { return OJson(v); });
    // The optional stubs answer "none" for an empty optional, which keeps an absent or null
    // argument apart from a decoded value.
    s.add_sync("t_opt", {"value"}, [](std::optional<std::string> v) -> orl::Result<OJson> {
        return v ? OJson(*v) : OJson("none");
    });
    s.add_sync("t_bool", {"enabled"}, [](bool v) -> orl::Result<OJson> { return OJson(v); });
    s.add_sync("t_i32", {"deviceId"}, [](std::int32_t v) -> orl::Result<OJson> { return OJson(v); });
    s.add_sync("t_u32", {"level"}, [](std::uint32_t v) -> orl::Result<OJson> { return OJson(v); });
    s.add_sync("t_u8", {"priority"}, [](std::uint8_t v) -> orl::Result<OJson> { return OJson(v); });
    s.add_sync("t_opt_i64", {"limit"}, [](std::optional<std::int64_t> v) -> orl::Result<OJson> {
        return v ? OJson(*v) : OJson("none");
    });
    // A Json parameter takes null as a value like any other, but its key must still be there:
    // {"data":null} answers null, while {} is an error.
    s.add_sync("t_any", {"data"}, [](Json v) -> orl::Result<OJson> { return OJson(v); });
    s.add_sync("t_list", {"filas"}, [](std::optional<std::vector<std::string>> v) -> orl::Result<OJson> {
        return v ? OJson(*v) : OJson("none");
    });
    s.add_sync("t_pair", {"callId", "targetCallId"}, [](std::string a, std::string b) -> orl::Result<OJson> {
        return OJson(a + "+" + b);
    });
    // A Status carries no value, so success is answered as JSON null; the failing stub below shows
    // its message becoming the answer's value with ok false.
    s.add_sync("t_none", {}, []() -> orl::Status { return {}; });
    s.add_sync("t_fail", {}, []() -> orl::Status { return orl::make_error("engine not initialized"); });
    return s;
}

// Fits synchronous commands only: the callback writes to locals of this function, and the count is
// read as soon as dispatch returns. Counting catches a command that answers twice as well as one
// that never answers.
Answer call(const CommandSurface& s, const std::string& name, const Json& args, bool bytes = false) {
    std::optional<Answer> got;
    int answers = 0;
    ArgBody body;
    body.is_bytes = bytes;
    body.value = args;
    const bool handled = s.dispatch({}, {name, body}, [&](Answer a) {
        got = std::move(a);
        ++answers;
    });
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(answers, 1) << name;
    return got.value_or(Answer{false, OJson("unanswered")});
}

// The expected value is JSON text, so a string answer keeps its quotes: the text a is written as
// "a" with the quotes included.
struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* value;  // the answer's JSON text
};

}  // namespace

// Each row sends one body to one stub. The integer rows sit on both sides of a type's limits: for
// i32, 2147483647 is accepted and 2147483648 refused, and for u8, 255 passes and 256 does not.
TEST(CommandSurface, DecodesArgumentsByKind) {
    const auto s = make_surface();
    // A number's spelling decides its kind: 1e2 is a whole number in value, yet it parses as the
    // floating point 100.0 and is refused for an i32. An object passed through t_any comes back
    // with its keys sorted, b before a going in and a before b coming out.
    const Case cases[] = {
        {"t_text", R"({"value":"a"})", true, R"("a")"},
        {"t_text", R"({})", false,
         R"("invalid args `value` for command `t_text`: command t_text missing required key value")"},
        {"t_text", R"({"value":null})", false,
         R"("invalid args `value` for command `t_text`: invalid type: null, expected a string")"},
        {"t_text", R"({"value":5})", false,
         R"("invalid args `value` for command `t_text`: invalid type: integer `5`, expected a string")"},
        {"t_opt", R"({})", true, R"("none")"},
        {"t_opt", R"({"value":null})", true, R"("none")"},
        {"t_opt", R"({"value":"x"})", true, R"("x")"},
        {"t_opt", R"({"value":true})", false,
         R"("invalid args `value` for command `t_opt`: invalid type: boolean `true`, expected a string")"},
        {"t_bool", R"({"enabled":"true"})", false,
         R"("invalid args `enabled` for command `t_bool`: invalid type: string \"true\", expected a boolean")"},
        {"t_bool", R"({"enabled":false})", true, "false"},
        {"t_i32", R"({"deviceId":-1})", true, "-1"},
        {"t_i32", R"({"deviceId":2147483647})", true, "2147483647"},
        {"t_i32", R"({"deviceId":2147483648})", false,
         R"("invalid args `deviceId` for command `t_i32`: invalid value: integer `2147483648`, expected i32")"},
        {"t_i32", R"({"deviceId":-2147483649})", false,
         R"("invalid args `deviceId` for command `t_i32`: invalid value: integer `-2147483649`, expected i32")"},
        {"t_i32", R"({"deviceId":1.5})", false,
         R"("invalid args `deviceId` for command `t_i32`: invalid type: floating point `1.5`, expected i32")"},
        {"t_i32", R"({"deviceId":1e2})", false,
         R"("invalid args `deviceId` for command `t_i32`: invalid type: floating point `100.0`, expected i32")"},
        {"t_u32", R"({"level":-1})", false,
         R"("invalid args `level` for command `t_u32`: invalid value: integer `-1`, expected u32")"},
        {"t_u32", R"({"level":4294967295})", true, "4294967295"},
        {"t_u8", R"({"priority":255})", true, "255"},
        {"t_u8", R"({"priority":256})", false,
         R"("invalid args `priority` for command `t_u8`: invalid value: integer `256`, expected u8")"},
        {"t_u8", R"({"priority":-1})", false,
         R"("invalid args `priority` for command `t_u8`: invalid value: integer `-1`, expected u8")"},
        {"t_opt_i64", R"({"limit":null})", true, R"("none")"},
        {"t_opt_i64", R"({"limit":100})", true, "100"},
        {"t_opt_i64", R"({"limit":"100"})", false,
         R"("invalid args `limit` for command `t_opt_i64`: invalid type: string \"100\", expected i64")"},
        {"t_any", R"({"data":null})", true, "null"},
        {"t_any", R"({"data":{"b":1,"a":[2]}})", true, R"({"a":[2],"b":1})"},
        {"t_any", R"({})", false,
         R"("invalid args `data` for command `t_any`: command t_any missing required key data")"},
        {"t_list", R"({"filas":["a","b"]})", true, R"(["a","b"])"},
        {"t_list", R"({"filas":["a",1]})", false,
         R"("invalid args `filas` for command `t_list`: invalid type: integer `1`, expected a string")"},
        {"t_list", R"({"filas":{}})", false,
         R"("invalid args `filas` for command `t_list`: invalid type: map, expected a sequence")"},
        // Decoding stops at the first failing argument.
        {"t_pair", R"({"callId":"a"})", false,
         R"("invalid args `targetCallId` for command `t_pair`: command t_pair missing required key targetCallId")"},
        {"t_pair", R"({"targetCallId":1})", false,
         R"("invalid args `callId` for command `t_pair`: command t_pair missing required key callId")"},
        {"t_pair", R"({"callId":"a","targetCallId":"b","extra":1})", true, R"("a+b")"},
        // A body that is not an object has no members.
        {"t_none", R"([1,2])", true, "null"},
        {"t_opt", R"("scalar")", true, R"("none")"},
        {"t_text", R"([1])", false,
         R"("invalid args `value` for command `t_text`: command t_text missing required key value")"},
        {"t_fail", R"({})", false, R"("engine not initialized")"},
    };
    for (const auto& c : cases) {
        const Answer a = call(s, c.command, Json::parse(c.args));
        EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args;
        // dump() without arguments writes compact JSON, so the expected texts hold no spaces
        // between members.
        EXPECT_EQ(a.value.dump(), c.value) << c.command << " " << c.args;
    }
}

// A bytes body has no keys to look up, so even the optional argument fails here, although a JSON
// body without the key gives it "none". A command without arguments never looks at the body and
// still succeeds.
TEST(CommandSurface, BytesBodyFailsEveryArgumentButLeavesArgumentlessCommands) {
    const auto s = make_surface();
    EXPECT_TRUE(call(s, "t_none", Json(), true).ok);
    for (const char* name : {"t_text", "t_opt"}) {
        const Answer a = call(s, name, Json(), true);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value.get<std::string>(),
                  std::string("invalid args `value` for command `") + name + "`: command " + name +
                      " expected a value for key value but the IPC call used a bytes payload");
    }
}

// Names match exactly: a change of case, a space at either end or a missing letter makes another
// name. Dispatch then returns false and leaves the callback uncalled, so the caller has to produce
// the not-found answer itself.
TEST(CommandSurface, UnknownNamesAreNotHandled) {
    const auto s = make_surface();
    for (const char* name : {"T_TEXT", " t_text", "t_text ", "t_tex", "nope"}) {
        bool answered = false;
        EXPECT_FALSE(s.dispatch({}, {name, {}}, [&](Answer) { answered = true; })) << name;
        EXPECT_FALSE(answered);
    }
    // The name goes into the text untrimmed, hence the two spaces after Command.
    EXPECT_EQ(CommandSurface::not_found_text(" t_text"), "Command  t_text not found");
}

// The surface is given the pool by pointer, so the pool is declared first and outlives it.
TEST(CommandSurface, AsyncCommandsAnswerFromTheWorkerPool) {
    orl::WorkerPool pool(2);
    CommandSurface s(&pool);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> answers;
    s.add_async("t_async", {"value"}, [](std::string v) -> orl::Result<OJson> { return OJson(v); });
    for (const char* v : {"one", "two"}) {
        ArgBody body;
        body.value = Json{{"value", v}};
        // The callback may run on a worker thread, so it touches the shared list only under the
        // lock. It also notifies while holding it, so the waiting thread cannot go on before the
        // notification is done.
        ASSERT_TRUE(s.dispatch({}, {"t_async", body}, [&](Answer a) {
            std::lock_guard lock(m);
            answers.push_back(a.value.get<std::string>());
            cv.notify_all();
        }));
    }
    // A default body has no value key, so decoding fails; the failure must still reach the
    // callback as an answer rather than be dropped.
    ArgBody bad;
    s.dispatch({}, {"t_async", bad}, [&](Answer a) {
        std::lock_guard lock(m);
        answers.push_back(a.ok ? "ok" : "rejected");
        cv.notify_all();
    });
    std::unique_lock lock(m);
    // The predicate is checked before sleeping, so answers that arrived before the wait began are
    // counted. The time limit turns a lost answer into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() == 3; }));
    // Two workers may finish in either order, so the answers are sorted before they are compared.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"one", "rejected", "two"}));
}
