#include "sip/account_config.h"

#include <fmt/format.h>

namespace sip {

namespace {

using Json = nlohmann::json;

std::string type_failure(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", shell::describe_json_value(found), expected);
}

// Each reader leaves `out` alone when the member is absent.
std::optional<std::string> read_text(const Json& obj, const char* name, bool required, std::string& out) {
    auto it = obj.find(name);
    if (it == obj.end()) return required ? std::optional<std::string>(fmt::format("missing field `{}`", name)) : std::nullopt;
    if (!it->is_string()) return type_failure(*it, "a string");
    out = it->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> read_optional_text(const Json& obj, const char* name, std::optional<std::string>& out) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return type_failure(*it, "a string");
    out = it->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> read_bool(const Json& obj, const char* name, bool& out) {
    auto it = obj.find(name);
    if (it == obj.end()) return std::nullopt;
    if (!it->is_boolean()) return type_failure(*it, "a boolean");
    out = it->get<bool>();
    return std::nullopt;
}

std::optional<std::string> read_port(const Json& obj, const char* name, std::uint16_t& out) {
    auto it = obj.find(name);
    if (it == obj.end()) return std::nullopt;
    if (!it->is_number_integer()) return type_failure(*it, "u16");
    if (it->is_number_unsigned() ? it->get<std::uint64_t>() > 65535
                                 : (it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 65535))
        return fmt::format("invalid value: {}, expected u16", shell::describe_json_value(*it));
    out = static_cast<std::uint16_t>(it->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

orl::Result<AccountConfig> account_config_from_json(const Json& value) {
    if (!value.is_object()) return orl::make_error(type_failure(value, "struct AccountConfig"));
    AccountConfig c;
    std::optional<std::string> failure;
    auto step = [&](std::optional<std::string> f) {
        if (!failure && f) failure = std::move(f);
    };
    step(read_text(value, "id", true, c.id));
    step(read_text(value, "displayName", true, c.displayName));
    step(read_text(value, "sipUser", true, c.sipUser));
    step(read_text(value, "sipDomain", true, c.sipDomain));
    step(read_optional_text(value, "sipPassword", c.sipPassword));
    step(read_optional_text(value, "authUser", c.authUser));
    step(read_optional_text(value, "outboundProxy", c.outboundProxy));
    step(read_text(value, "transport", false, c.transport));
    step(read_port(value, "port", c.port));
    step(read_bool(value, "registerOnStart", c.registerOnStart));
    step(read_text(value, "srtpMode", false, c.srtpMode));
    step(read_bool(value, "passwordIsHa1", c.passwordIsHa1));
    if (failure) return orl::make_error(*failure);
    return c;
}

}  // namespace sip

orl::Result<sip::AccountConfig> shell::ArgDecoder<sip::AccountConfig>::decode(const ArgReader& r, const char* key) {
    auto m = r.member(key);
    if (!m) return m.error();
    if (!*m) return r.missing(key);
    if (!(*m)->is_object()) return r.invalid_type(key, **m, "struct AccountConfig");
    auto config = sip::account_config_from_json(**m);
    if (!config) return r.with_detail(key, config.message());
    return std::move(*config);
}
