#pragma once
// The account that sip_register hands to the engine, and how the command
// surface reads it from JSON: members by name, in any order, unknown ones
// ignored; defaults only for absent members.

#include <cstdint>
#include <optional>
#include <string>

#include "shell/arg_decoding.h"

namespace sip {

struct AccountConfig {
    std::string id;
    std::string displayName;
    std::string sipUser;
    std::string sipDomain;
    std::optional<std::string> sipPassword;
    std::optional<std::string> authUser;
    std::optional<std::string> outboundProxy;
    std::string transport = "UDP";
    std::uint16_t port = 5060;
    bool registerOnStart = false;
    std::string srtpMode = "disabled";
    bool passwordIsHa1 = false;
};

// The member failure as the JSON reader words it ("missing field `id`", ...).
orl::Result<AccountConfig> account_config_from_json(const nlohmann::json& value);

}  // namespace sip

template <>
struct shell::ArgDecoder<sip::AccountConfig> {
    static orl::Result<sip::AccountConfig> decode(const ArgReader& r, const char* key);
};
