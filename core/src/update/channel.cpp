#include "update/channel.h"

#include <fmt/format.h>

#include "database/settings.h"
#include "database/settings_table.h"

namespace update {
namespace {

constexpr std::string_view kChannelKey = database::keys::kUpdateChannel;

bool is_channel(std::string_view text) {
    return text == "stable" || text == "beta" || text == "alpha" || text == "dev";
}

}  // namespace

std::string read_channel(database::Database& db) {
    auto stored = database::settings::get_value(kChannelKey, db);
    if (stored && *stored && is_channel(**stored)) return **stored;
    return "stable";
}

orl::Status set_channel(std::string_view channel, database::Database& db) {
    if (!is_channel(channel)) return orl::make_error(fmt::format("invalid channel: {}", channel));
    return database::settings::set_value(kChannelKey, channel, db);
}

}  // namespace update
