#include "commands/softkey_json.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace commands {
namespace {

using api::Json;

orl::Error invalid_type(const Json& found, const char* expected) {
    return orl::make_error(fmt::format("invalid type: {}, expected {}", api::describe_json_value(found), expected));
}

orl::Error missing_field(const char* key) { return orl::make_error(fmt::format("missing field `{}`", key)); }

orl::Result<std::int32_t> required_i32(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return missing_field(key);
    const Json& v = *it;
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return orl::make_error(fmt::format("invalid value: {}, expected i32", api::describe_json_value(v)));
        return static_cast<std::int32_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
            return orl::make_error(fmt::format("invalid value: {}, expected i32", api::describe_json_value(v)));
        return static_cast<std::int32_t>(n);
    }
    return invalid_type(v, "i32");
}

orl::Result<bool> required_bool(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return missing_field(key);
    if (!it->is_boolean()) return invalid_type(*it, "a boolean");
    return it->get<bool>();
}

orl::Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return invalid_type(*it, "a string");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

orl::Result<database::Softkey> read_softkey(const Json& value) {
    if (!value.is_object()) return invalid_type(value, "struct Softkey");
    database::Softkey softkey;
    auto id = required_i32(value, "id");
    if (!id) return id.error();
    softkey.id = *id;
    auto position = required_i32(value, "position");
    if (!position) return position.error();
    softkey.position = *position;
    for (auto [key, slot] : {std::pair{"label", &softkey.label}, std::pair{"icon", &softkey.icon},
                             std::pair{"actionType", &softkey.action_type},
                             std::pair{"actionValue", &softkey.action_value}}) {
        auto text = optional_text(value, key);
        if (!text) return text.error();
        *slot = std::move(*text);
    }
    auto active = required_bool(value, "isActive");
    if (!active) return active.error();
    softkey.is_active = *active;
    return softkey;
}

}  // namespace commands
