#pragma once
// The one table of settings keys (settings_table.inc): the named keys the
// core's readers take, and the rows the description hands the page, which
// generates its typed keys and defaults from them. The store itself still
// accepts any key; the table says who reads each one and how. What a write
// of a key does is the sip layer's (sip/setting_changes.cpp reads the same
// rows for it).

#include <cstdint>
#include <string>
#include <string_view>

namespace database {

enum class SettingReader { EngineStart, EngineChange, Shell, Core, Page, Stored };

inline constexpr unsigned kManageable = 1u << 0;
inline constexpr unsigned kPlainText = 1u << 1;
inline constexpr unsigned kSecret = 1u << 2;

struct SettingRow {
    std::string_view key;
    std::string_view page_type;     // TypeScript
    const char* default_json;       // nullptr: no default
    SettingReader reader;
    unsigned flags;
    const char* restart;            // the command that re-applies it at start; nullptr: none

    constexpr bool reserved() const { return key.starts_with("prov."); }
    constexpr bool manageable() const { return (flags & kManageable) != 0 && !reserved(); }
    constexpr bool plain_text() const { return (flags & kPlainText) != 0; }
    constexpr bool secret() const { return (flags & kSecret) != 0; }
};

namespace keys {
#define SETTING(name, key, type, fallback, reader, flags, check, apply, restart) inline constexpr std::string_view name = key;
#include "database/settings_table.inc"
#undef SETTING
}  // namespace keys

inline constexpr SettingRow kSettingsTable[] = {
#define SETTING(name, key, type, fallback, reader, flags, check, apply, restart) \
    {key, type, fallback, SettingReader::reader, flags, restart},
#include "database/settings_table.inc"
#undef SETTING
};

// The row of a key; nullptr for a key the table does not know.
constexpr const SettingRow* setting_row(std::string_view key) {
    for (const SettingRow& row : kSettingsTable)
        if (row.key == key) return &row;
    return nullptr;
}

// A key's default as the core's scalar readers take it: a JSON text's
// content, any other default as written; empty for a key without one.
std::string setting_default_text(std::string_view key);

// "engineStart", "engineChange", "shell", "core", "page", "stored".
std::string_view reader_name(SettingReader reader);

}  // namespace database
