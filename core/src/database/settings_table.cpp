#include "database/settings_table.h"

#include <nlohmann/json.hpp>

namespace database {

std::string setting_default_text(std::string_view key) {
    const SettingRow* row = setting_row(key);
    if (!row || !row->default_json) return {};
    const auto parsed = nlohmann::json::parse(row->default_json, nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>() : std::string(row->default_json);
}

std::string_view reader_name(SettingReader reader) {
    switch (reader) {
        case SettingReader::EngineStart: return "engineStart";
        case SettingReader::EngineChange: return "engineChange";
        case SettingReader::Shell: return "shell";
        case SettingReader::Core: return "core";
        case SettingReader::Page: return "page";
        case SettingReader::Stored: return "stored";
    }
    return {};
}

}  // namespace database
