// The one table of settings keys: its rows hold together, and no code of
// the core names a settings key by a literal of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/settings_table.h"

namespace {

using database::kSettingsTable;
using database::SettingRow;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SettingsTable, RowsHoldTogether) {
    std::set<std::string_view> keys;
    for (const SettingRow& row : kSettingsTable) {
        SCOPED_TRACE(std::string(row.key));
        EXPECT_TRUE(keys.insert(row.key).second) << "listed twice";
        EXPECT_TRUE(std::regex_match(std::string(row.key), std::regex(R"([a-z]+\.[A-Za-z_0-9]+)")));
        if (row.default_json) EXPECT_FALSE(nlohmann::json::parse(row.default_json, nullptr, false).is_discarded());
        // Provisioning may pin none of its own keys, nor the core's, nor a secret.
        if (row.reserved() || row.reader == database::SettingReader::Core || row.secret())
            EXPECT_FALSE(row.manageable());
        if (row.reserved()) EXPECT_EQ(row.reader, database::SettingReader::Core);
    }
    EXPECT_EQ(database::setting_row("net.rtpMin"), database::setting_row(database::keys::kNetRtpMin));
    EXPECT_EQ(database::setting_row("NET.rtpMin"), nullptr);
}

// Every string literal in core/src outside the table that is a settings key,
// or looks like one of the table's areas (`audio.`, `net.`, ...): a reader
// must take its key from the table, so that the table stays the whole list.
TEST(SettingsTable, NoKeyIsNamedOutsideTheTable) {
    const auto source = std::filesystem::path(ORLENTIC_TEST_DATA).parent_path().parent_path() / "src";
    std::set<std::string> areas;
    for (const SettingRow& row : kSettingsTable) areas.insert(std::string(row.key.substr(0, row.key.find('.'))));
    std::string alternatives;
    for (const std::string& area : areas) alternatives += (alternatives.empty() ? "" : "|") + area;
    const std::regex key_like("(" + alternatives + R"()\.[A-Za-z_][A-Za-z0-9_]*)");
    const std::regex literal(R"lit("((?:[^"\\\n]|\\.)*)")lit");

    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::string text = read_file(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it) {
            const std::string content = (*it)[1];
            const bool table_key = database::setting_row(content) != nullptr;
            // A key inside a longer text (SQL, a message) counts too.
            std::smatch inner;
            const bool names_key = std::regex_search(content, inner, key_like) &&
                                   (table_key || database::setting_row(inner.str(0)) != nullptr);
            if (table_key || names_key || std::regex_match(content, key_like))
                found.push_back(std::filesystem::relative(entry.path(), source).string() + ": \"" + content + "\"");
        }
    }
    EXPECT_TRUE(found.empty()) << "settings keys named outside database/settings_table.inc:\n"
                               << [&] {
                                      std::string list;
                                      for (const auto& f : found) list += "  " + f + "\n";
                                      return list;
                                  }();
}

}  // namespace
