#include <gtest/gtest.h>

#include "api/command_records.h"
#include "common/log.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs::init();
        logs::clear_log_buffer();
    }
    void TearDown() override { logs::set_max_level(logs::Level::Info); }
};

}  // namespace

TEST_F(LogTest, RingKeepsExactlyTheLastEntries) {
    testing::internal::CaptureStderr();
    for (int i = 1; i <= 2001; ++i) LOG_INFO("dorvani_lib::tests", "record {}", i);
    testing::internal::GetCapturedStderr();
    const auto entries = logs::snapshot_logs();
    ASSERT_EQ(entries.size(), 2000u);
    EXPECT_EQ(entries.front().message, "record 2");
    EXPECT_EQ(entries.back().message, "record 2001");
}

TEST_F(LogTest, LinesEntriesAndJsonShape) {
    testing::internal::CaptureStderr();
    LOG_WARN("dorvani_lib::commands::settings", "two\nlines");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[WARN dorvani_lib::commands::settings] two\nlines\n");
    const auto entries = logs::snapshot_logs();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, "WARN");
    EXPECT_GT(entries[0].timestampMs, 1600000000000u);
    const auto json = api::Codec<logs::LogEntry>::encode(entries[0]);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"level", "message", "target", "timestampMs"}));
    EXPECT_TRUE(json["timestampMs"].is_number_unsigned());
}

TEST_F(LogTest, LevelGatesRecordsBeforeFormatting) {
    int formatted = 0;
    auto counted = [&] { return ++formatted; };
    testing::internal::CaptureStderr();
    LOG_DEBUG("t", "{}", counted());
    logs::set_max_level(logs::level_from_number(0));
    LOG_ERROR("t", "{}", counted());
    logs::set_max_level(logs::level_from_number(7));
    LOG_DEBUG("t", "{}", counted());
    LOG_TRACE("t", "{}", counted());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(logs::snapshot_logs().size(), 1u);
}

TEST(LogLevels, NumbersMapToProcessLevels) {
    using logs::Level;
    const std::pair<std::uint32_t, Level> table[] = {{0, Level::Off},   {1, Level::Error}, {2, Level::Warn},
                                                     {3, Level::Info},  {4, Level::Info},  {5, Level::Debug},
                                                     {7, Level::Debug}, {4294967295u, Level::Debug}};
    for (auto [n, level] : table) EXPECT_EQ(logs::level_from_number(n), level) << n;
}
