// The settings table: values come back exactly as written.

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/settings.h"
#include "support/store_fixture.h"

namespace {

namespace settings = database::settings;
using Pair = std::pair<std::string, std::string>;
using ::testing::UnorderedElementsAre;

class SettingsTest : public testsupport::StoreTest {
protected:
    std::optional<std::string> get(const std::string& key) {
        auto value = settings::get_value(key, db());
        EXPECT_TRUE(value) << value.message();
        return value ? *value : std::nullopt;
    }
    void set(const std::string& key, const std::string& value) {
        auto status = settings::set_value(key, value, db());
        ASSERT_TRUE(status) << status.message();
    }
};

TEST_F(SettingsTest, NewFileListsOnlyTheMigrationFlag) {
    auto all = settings::list_values(db());
    ASSERT_TRUE(all) << all.message();
    EXPECT_THAT(*all, UnorderedElementsAre(Pair{"migration.srtp_normalize_to_disabled_v1", "done"}));
}

TEST_F(SettingsTest, ValuesComeBackByteForByte) {
    const std::string cases[] = {
        "",                      // empty is a value, not absence
        "\"UDP\"",               // JSON text is not unquoted by the store
        "true",
        "{\"a\": [1, 2]}\n",
        std::string("nul\0inside", 10),
        "ação ✓",
    };
    for (const auto& value : cases) {
        set("audio.input", value);
        EXPECT_EQ(get("audio.input"), value);
    }
}

TEST_F(SettingsTest, AbsentDeletedAndCaseDistinctKeys) {
    EXPECT_EQ(get("net.stun"), std::nullopt);

    set("net.stun", "first");
    set("net.stun", "second");
    set("NET.STUN", "other");
    EXPECT_EQ(get("net.stun"), "second");
    EXPECT_EQ(get("NET.STUN"), "other");
    EXPECT_EQ(open_raw().value("SELECT count(*) FROM settings WHERE key = 'net.stun'"), "1");

    ASSERT_TRUE(settings::delete_value("net.stun", db()));
    EXPECT_EQ(get("net.stun"), std::nullopt);
    EXPECT_EQ(get("NET.STUN"), "other");
    EXPECT_TRUE(settings::delete_value("never.written", db()));
}

TEST_F(SettingsTest, RewriteRefreshesUpdatedAt) {
    set("sys.logLevel", "3");
    open_raw().exec("UPDATE settings SET updated_at = '2000-01-01 00:00:00' WHERE key = 'sys.logLevel'");
    set("sys.logLevel", "4");
    EXPECT_NE(open_raw().value("SELECT updated_at FROM settings WHERE key = 'sys.logLevel'"), "2000-01-01 00:00:00");
}

// The connection runs without SQLite's own mutex; the store's lock is all
// that keeps threads apart.
TEST_F(SettingsTest, ConcurrentWritersAndReadersAllSucceed) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 200;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                const std::string key = "k." + std::to_string(t) + "." + std::to_string(i);
                if (!settings::set_value(key, std::to_string(i), db())) ++failures[t];
                auto read = settings::get_value(key, db());
                if (!read || *read != std::to_string(i)) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    auto all = settings::list_values(db());
    ASSERT_TRUE(all) << all.message();
    EXPECT_EQ(all->size(), static_cast<std::size_t>(kThreads * kWrites + 1));
}

}  // namespace
