#pragma once
// The three forms in which an account crosses the command boundary:
// AccountInput (as the account form saves it, maybe with a new password),
// AccountRecord (as the account list shows it: whether a password is stored,
// never the password) and AccountConfig (as the engine registers it).
// Their JSON forms are the command surface's (api/store_records.h), where
// AccountInput is only ever read: it may carry a password, so it has no
// writer that could log it.

#include <cstdint>
#include <optional>
#include <string>


namespace database {

struct AccountInput {
    std::string id;
    std::string display_name;
    std::string sip_user;
    std::string sip_domain;
    std::optional<std::string> sip_password;
    std::optional<std::string> auth_user;
    std::optional<std::string> outbound_proxy;
    std::string transport;
    std::int32_t port = 0;
    bool register_on_start = false;
    std::optional<std::string> srtp_mode;
    // What the voicemail key dials; empty or absent: none.
    std::optional<std::string> voicemail_number;
    // Where message waiting is subscribed; empty or absent: the account's own address.
    std::optional<std::string> voicemail_uri;
    // Dialled before a ringing lamp's extension to pick its call up; empty or absent: none.
    std::optional<std::string> pickup_prefix;
};

struct AccountRecord {
    std::string id;
    std::string display_name;
    std::string sip_user;
    std::string sip_domain;
    bool has_password = false;
    std::optional<std::string> auth_user;
    std::optional<std::string> outbound_proxy;
    std::string transport;
    std::int32_t port = 0;
    bool is_default = false;
    bool register_on_start = false;
    std::string srtp_mode;
    std::optional<std::string> voicemail_number;
    std::optional<std::string> voicemail_uri;
    std::optional<std::string> pickup_prefix;

    bool operator==(const AccountRecord&) const = default;
};

struct AccountConfig {
    std::string id;
    std::string display_name;
    std::string sip_user;
    std::string sip_domain;
    // When present and not empty, used instead of the stored password.
    std::optional<std::string> sip_password;
    std::optional<std::string> auth_user;
    std::optional<std::string> outbound_proxy;
    std::string transport = "UDP";
    std::uint16_t port = 5060;
    bool register_on_start = false;
    std::string srtp_mode = "disabled";
    bool password_is_ha1 = false;
    // Where message waiting is subscribed; empty or absent: the account's own address.
    std::optional<std::string> voicemail_uri;
    // Dialled before a ringing lamp's extension to pick its call up; empty or absent: none.
    std::optional<std::string> pickup_prefix;
};

}  // namespace database
