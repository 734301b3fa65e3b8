/*
 * Turns loosely typed JSON into account rows, contacts and setting texts, and prepares the copy
 * that may be stored. Optional members of the wrong type are treated like missing ones and get a
 * default or stay empty, so one odd value does not reject a document. Only a missing identity, or
 * a reserved account id, drops an item.
 */
#include "provisioning/document.h"

#include <limits>

#include "common/strict_json.h"
#include "common/uuid.h"
#include "database/white_space.h"

namespace provisioning {
namespace {

std::optional<std::string> non_empty_string_member(const Json& object, const char* key) {
    auto text = orl::string_member(object, key);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// No conversion is made: 1 or "true" gives none, and the caller's default applies.
std::optional<bool> bool_member(const Json& object, const char* key) {
    const Json* value = orl::json_member(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// A JSON integer within 64 bits signed, cut to its low 32 bits; anything
// else gives the default port.
std::int32_t read_port(const Json& item) {
    constexpr std::int32_t kDefault = 5060;
    const Json* value = orl::json_member(item, "port");
    if (!value) return kDefault;
    std::int64_t wide = 0;
    // Tested before the general integer case, because is_number_integer is also true for unsigned
    // values, and one above the signed maximum must give the default instead of wrapping.
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return kDefault;
        wide = static_cast<std::int64_t>(n);
    } else if (value->is_number_integer()) {
        wide = value->get<std::int64_t>();
    } else {
        return kDefault;
    }
    // Going through unsigned types makes the cut a plain modulo 2^32: 4294972356 becomes 5060,
    // while -1 stays -1. No port range is checked here.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

std::string read_srtp_mode(const Json& item) {
    auto text = orl::string_member(item, "srtp_mode");
    if (!text) return "disabled";
    // White space around the word is forgiven, but case is not: " optional " gives "optional",
    // while "Optional" gives "disabled".
    const std::string trimmed(database::trim_white_space(*text));
    if (trimmed == "disabled" || trimmed == "optional" || trimmed == "mandatory") return trimmed;
    return "disabled";
}

}  // namespace

std::variant<AccountItem, AccountSkip> read_account_item(const Json& item, std::size_t index) {
    auto sip_user = non_empty_string_member(item, "sip_user");
    auto sip_domain = non_empty_string_member(item, "sip_domain");
    if (!sip_user || !sip_domain) return AccountSkip::MissingUserOrDomain;

    AccountItem out;
    database::AccountRow& row = out.row;
    row.sip_user = *sip_user;
    row.sip_domain = *sip_domain;
    // An item without an id gets a fresh one at each reading, so applying the same document again
    // gives that account a different id. The reserved prefix can be tested only once the id is
    // settled.
    row.id = orl::string_member(item, "id").value_or(orl::new_uuid_v4());
    if (row.id.starts_with("__")) return AccountSkip::ReservedId;
    row.display_name = orl::string_member(item, "display_name").value_or(row.sip_user);
    // Kept outside the row, and none when the item has no password, which differs from an empty
    // one.
    out.sip_password = orl::string_member(item, "sip_password");
    row.auth_user = orl::string_member(item, "auth_user");
    row.outbound_proxy = orl::string_member(item, "outbound_proxy");
    row.transport = orl::string_member(item, "transport").value_or("UDP");
    row.port = read_port(item);
    row.register_on_start = bool_member(item, "register_on_start").value_or(true);
    // Position in the array decides, not the number of items accepted: if the first item is
    // skipped, the second does not become the default by itself. Several items may say true; that
    // is not settled here.
    row.is_default = bool_member(item, "is_default").value_or(index == 0);
    row.srtp_mode = read_srtp_mode(item);
    row.is_active = true;
    row.register_interval = 300;
    return out;
}

std::optional<database::Contact> read_contact_item(const Json& item, bool read_blf) {
    auto name = non_empty_string_member(item, "name");
    if (!name) return std::nullopt;
    database::Contact contact;
    contact.name = *name;
    contact.id = orl::string_member(item, "id").value_or(orl::new_uuid_v4());
    contact.extension = orl::string_member(item, "extension");
    contact.phone = orl::string_member(item, "phone");
    contact.email = orl::string_member(item, "email");
    contact.department = orl::string_member(item, "department");
    contact.avatar_url = orl::string_member(item, "avatar");
    contact.speed_dial = orl::string_member(item, "speed_dial");
    // Both the caller and the item must agree, and an item that says nothing leaves the lamp off.
    contact.blf_enabled = read_blf && bool_member(item, "blf_enabled").value_or(false);
    contact.is_provisioned = true;
    contact.source = "provisioned";
    return contact;
}

std::optional<std::string> managed_setting_text(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number()) return value.dump();
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

std::optional<std::uint64_t> read_sync_interval(const Json& document) {
    const Json* value = orl::json_member(document, "sync_interval_minutes");
    // The parser stores a non-negative integer as unsigned, so 30 is accepted, while -5, 30.0 and
    // "30" give none. Zero is passed on as 0.
    if (!value || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

// Works on its own copy, so the caller's document keeps the passwords it still has to store. The
// keys remain with empty values.
Json without_secrets(Json document) {
    if (!document.is_object()) return document;
    if (auto it = document.find("admin_password"); it != document.end() && it->is_string()) *it = "";
    if (auto accounts = document.find("accounts"); accounts != document.end() && accounts->is_array()) {
        for (Json& account : *accounts) {
            if (!account.is_object()) continue;
            if (auto it = account.find("sip_password"); it != account.end() && it->is_string()) *it = "";
        }
    }
    return document;
}

bool is_supported_version(const Json& document) {
    auto version = orl::string_member(document, "version");
    // The dot is part of the test: "1.0" and "1.12" are accepted, "1", "10.0" and "2.0" are not.
    return !version || (version->size() >= 2 && version->starts_with("1."));
}

std::string version_text(const Json& document) { return orl::string_member(document, "version").value_or(""); }

}  // namespace provisioning
