// A configuration file (contacts, soft keys, settings) read by the strict
// JSON reader and imported into a store of its own.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "commands/config_exchange.h"
#include "common/strict_json.h"
#include "database/database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = orl::read_json_strict(text);
    const auto* document = std::get_if<nlohmann::json>(&read);
    if (!document) return 0;
    auto db = database::Database::open_and_upgrade(":memory:");
    if (!db) return 0;
    (void)commands::import_configuration(*document, **db, nullptr);
    (void)commands::export_configuration(**db);
    return 0;
}
