#pragma once
// How a provisioning document's parts are read: account items, contact
// items, managed setting values, the sync interval, and the copy of the
// document that is kept in `prov.config`. Pure functions of the JSON value;
// nothing here touches the store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "database/accounts.h"
#include "database/contacts.h"

namespace provisioning {

using Json = nlohmann::json;

inline constexpr const char* kLogTarget = "dorvani_lib::commands::provisioning";

// An account item as a row and its password (not part of the row).
struct AccountItem {
    database::AccountRow row;
    std::optional<std::string> sip_password;
};

enum class AccountSkip {
    MissingUserOrDomain,  // sip_user or sip_domain missing, not a string or empty
    ReservedId,           // an id beginning "__" would name one of the program's own secrets
};

// The row of the item at `index` of the `accounts` array, or why it is
// skipped. An element that is not an object reads as one without keys.
std::variant<AccountItem, AccountSkip> read_account_item(const Json& item, std::size_t index);

// The contact of an item, or none when its name is missing, not a string
// or empty. `read_blf` false leaves the busy lamp off whatever the item says
// (the provisioned contact lists).
std::optional<database::Contact> read_contact_item(const Json& item, bool read_blf = true);

// The setting text of a managed value: "true"/"false", the JSON writer's
// text of a number, a string as it is; none for null, arrays and objects.
std::optional<std::string> managed_setting_text(const Json& value);

// `sync_interval_minutes` when it is a non-negative integer written without
// fraction or exponent.
std::optional<std::uint64_t> read_sync_interval(const Json& document);

// The document as `prov.config` keeps it: compact, keys in byte order, a
// top-level string `admin_password` and each account's string
// `sip_password` blanked to "" (the secrets live in the credential store).
Json without_secrets(Json document);

// True for a `version` the program reads: absent or not a string, or a
// string beginning "1.".
bool is_supported_version(const Json& document);

// "unsupported provisioning version: {}" carries this text.
std::string version_text(const Json& document);

}  // namespace provisioning
