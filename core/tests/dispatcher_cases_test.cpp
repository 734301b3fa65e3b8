// The dispatcher's edge cases, from the table the browser test bridge's
// end-to-end test runs too, here through the headless host.

#include <fstream>

#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/temp_dir.h"

using nlohmann::json;

namespace {

// "*" in the expected value stands for any string.
bool matches(const json& expected, const json& actual) {
    if (expected.is_string() && expected.get<std::string>() == "*") return actual.is_string();
    if (expected.is_object() && actual.is_object()) {
        if (expected.size() != actual.size()) return false;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (!actual.contains(it.key()) || !matches(it.value(), actual[it.key()])) return false;
        return true;
    }
    return expected == actual;
}

}  // namespace

TEST(DispatcherCases, AnswerAsTheTableSays) {
    std::ifstream in(std::string(ORLENTIC_TEST_DATA) + "/dispatcher_cases.json");
    const json cases = json::parse(in);
    ASSERT_FALSE(cases.empty());
    testsupport::TempDir tmp;
    testsupport::HeadlessProcess host({tmp.path()});
    for (const auto& c : cases) {
        const json answer = host.request(c["cmd"], c["args"]);
        if (c.contains("err")) {
            EXPECT_EQ(answer.value("err", json()), c["err"]) << c["name"] << ": " << answer.dump();
        } else {
            ASSERT_TRUE(answer.contains("ok")) << c["name"] << ": " << answer.dump();
            EXPECT_TRUE(matches(c["ok"], answer["ok"])) << c["name"] << ": " << answer.dump();
        }
    }
    EXPECT_EQ(host.finish(), 0);
}
