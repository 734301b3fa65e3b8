/*
 * Checks, saves, lists and deletes SIP accounts, whose settings live in database rows while their
 * passwords live in a secret backend under the same account id. Saving checks the whole input,
 * then writes the row, then the password; deleting also takes the row before the password. Listing
 * joins the two stores but reports only whether a password exists. Failures come back as error
 * values, and the first one ends the operation, except that a password left behind by a deletion
 * is only logged.
 */
#include "database/account_operations.h"

#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "database/input_checks.h"
#include "database/white_space.h"
#include "common/log.h"

namespace database {
namespace {

constexpr const char* kLogTarget = "dorvani_lib::commands::accounts";
constexpr std::size_t kMaxAccountNameBytes = 128;
constexpr std::size_t kDisplayNameLimit = 128;
// Stored with each row that save_account writes; it is not taken from the input.
constexpr std::int32_t kRegisterIntervalSeconds = 300;
constexpr const char* kProxyInvalid = "outbound proxy is invalid";
constexpr const char* kVoicemailUriInvalid = "voicemail address is invalid";
constexpr std::size_t kMaxVoicemailNumberBytes = 64;

// Compares against ASCII ranges, so the answer does not depend on the locale and bytes of
// multi-byte UTF-8 characters are refused.
bool is_account_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '+' ||
           c == '-' || c == '.' || c == '_';
}

// Empty text passes, so a caller that needs a name has to test for that itself, as the sip user
// checks do.
bool is_account_name(std::string_view text) {
    if (text.size() > kMaxAccountNameBytes) return false;
    for (char c : text)
        if (!is_account_name_char(c)) return false;
    return true;
}

// What can be dialed as a user part: the account name's characters and the keypad's * and #.
bool is_voicemail_number(std::string_view text) {
    // The limit counts bytes after trimming, since callers pass the normalised text. Pickup
    // prefixes are held to the same rule.
    if (text.size() > kMaxVoicemailNumberBytes) return false;
    for (char c : text)
        if (!is_account_name_char(c) && c != '*' && c != '#') return false;
    return true;
}

// Absent when empty: an account without voicemail key.
std::optional<std::string> normalised_voicemail_number(const std::optional<std::string>& number) {
    if (!number) return std::nullopt;
    // " *97 " becomes "*97", and a text of blanks alone counts as no number. The pickup prefix
    // goes through here too.
    const auto trimmed = trim_white_space(*number);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Absent when blank: the account's own address is subscribed.
std::optional<std::string> normalised_voicemail_uri(const std::optional<std::string>& uri) {
    if (!uri) return std::nullopt;
    const auto trimmed = trim_white_space(*uri);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// An absent or unknown mode becomes "disabled" instead of an error, so this field cannot make a
// save fail. The comparison is exact after trimming: " optional " is kept as "optional", while
// "Optional" is not recognised.
std::string normalised_srtp_mode(const std::optional<std::string>& mode) {
    if (!mode) return "disabled";
    const auto trimmed = trim_white_space(*mode);
    if (trimmed == "disabled" || trimmed == "optional" || trimmed == "mandatory") return std::string(trimmed);
    return "disabled";
}

// Shared by saving and deleting, so both refuse a reserved id with the same text.
orl::Error reserved_id_error(std::string_view id) {
    return orl::make_error(fmt::format("account id '{}' is reserved", id));
}

// The checks that run before anything is read or written, in this order.
orl::Status check_input(const AccountInput& in) {
    if (is_reserved_account_id(in.id)) return reserved_id_error(in.id);
    if (in.sip_user.empty() || !is_account_name(in.sip_user))
        return orl::make_error("sip user contains invalid characters");
    if (!is_valid_sip_domain(in.sip_domain)) return orl::make_error("sip domain is invalid");
    // An empty auth user is accepted like an absent one; only a given name has its characters
    // checked.
    if (in.auth_user && !in.auth_user->empty() && !is_account_name(*in.auth_user))
        return orl::make_error("auth user contains invalid characters");
    if (in.outbound_proxy && !is_valid_outbound_proxy(*in.outbound_proxy)) return orl::make_error(kProxyInvalid);
    // Tests the trimmed form because that is what save_account stores; blanks around a number are
    // no reason to refuse it, and a blank field skips the test.
    if (const auto number = normalised_voicemail_number(in.voicemail_number); number && !is_voicemail_number(*number))
        return orl::make_error("voicemail number contains invalid characters");
    if (const auto prefix = normalised_voicemail_number(in.pickup_prefix); prefix && !is_voicemail_number(*prefix))
        return orl::make_error("pickup prefix contains invalid characters");
    if (in.voicemail_uri && !is_valid_voicemail_uri(*in.voicemail_uri)) return orl::make_error(kVoicemailUriInvalid);
    // Upper case is required: "udp" is refused, not converted.
    if (in.transport != "UDP" && in.transport != "TCP" && in.transport != "TLS")
        return orl::make_error(fmt::format("unsupported transport '{}'", in.transport));
    // A port the SIP stack cannot use would be saved and then never register.
    if (in.port < 0 || in.port > 65535) return orl::make_error(fmt::format("port {} is out of range", in.port));
    return {};
}

}  // namespace

// Looks at a configuration without the id, transport, port and voicemail number that check_input
// also covers. The auth user is judged more loosely here: a name such as "user@realm" fails
// check_input for its '@', but here only control characters rule it out.
orl::Status check_account_config(const AccountConfig& config) {
    if (config.sip_user.empty() || !is_account_name(config.sip_user))
        return orl::make_error("sip user contains invalid characters");
    if (!is_valid_sip_domain(config.sip_domain)) return orl::make_error("sip domain is invalid");
    if (config.auth_user && has_control_characters(*config.auth_user))
        return orl::make_error("auth user contains invalid characters");
    if (config.outbound_proxy && !is_valid_outbound_proxy(*config.outbound_proxy))
        return orl::make_error(kProxyInvalid);
    if (config.voicemail_uri && !is_valid_voicemail_uri(*config.voicemail_uri))
        return orl::make_error(kVoicemailUriInvalid);
    // Dialled with a lamp's extension after it: what a dial key may send.
    if (const auto prefix = normalised_voicemail_number(config.pickup_prefix); prefix && !is_voicemail_number(*prefix))
        return orl::make_error("pickup prefix contains invalid characters");
    return {};
}

std::optional<std::string> load_account_password(std::string_view account_id, SecretBackend& secrets) {
    return load_secret(account_id, secrets);
}

orl::Status store_account_password(std::string_view account_id, std::string_view password, SecretBackend& secrets) {
    return store_secret(account_id, password, secrets);
}

// Keeps the order of the rows. The password itself never enters a record, only the flag telling
// whether the account's id is among the stored ones.
std::vector<AccountRecord> with_password_flags(const std::vector<AccountRow>& rows, SecretBackend& secrets) {
    // One search for the whole list: a look-up per account costs milliseconds
    // each, and the list is read on the thread that draws the window.
    const auto stored = users_with_secrets(secrets);
    std::vector<AccountRecord> records;
    records.reserve(rows.size());
    for (const auto& row : rows) {
        records.push_back(AccountRecord{
            .id = row.id,
            .display_name = row.display_name,
            .sip_user = row.sip_user,
            .sip_domain = row.sip_domain,
            .has_password = stored.contains(row.id),
            .auth_user = row.auth_user,
            .outbound_proxy = row.outbound_proxy,
            .transport = row.transport,
            .port = row.port,
            .is_default = row.is_default,
            .register_on_start = row.register_on_start,
            .srtp_mode = row.srtp_mode,
            .voicemail_number = row.voicemail_number,
            .voicemail_uri = row.voicemail_uri,
            .pickup_prefix = row.pickup_prefix,
        });
    }
    return records;
}

// Two leading underscores are needed: "__x" is reserved, "_x" and an empty id are not.
bool is_reserved_account_id(std::string_view id) { return id.starts_with("__"); }

// When the rows cannot be read, the secret backend is not searched at all.
orl::Result<std::vector<AccountRecord>> get_accounts(Database& db, SecretBackend& secrets) {
    auto rows = list_accounts(db);
    if (!rows) return rows.error();
    return with_password_flags(*rows, secrets);
}

// Serves new and existing accounts alike; the id decides which row is meant.
orl::Status save_account(const AccountInput& in, Database& db, SecretBackend& secrets) {
    if (auto checked = check_input(in); !checked) return checked;

    auto rows = list_accounts(db);
    if (!rows) return rows.error();
    // The default mark is carried over from the existing row, and a new id starts without it. If
    // this look-up were dropped, each save of the default account would write the mark as false.
    bool is_default = false;
    for (const auto& row : *rows)
        if (row.id == in.id) is_default = row.is_default;

    // Fields that were only checked are copied as given; the display name, SRTP mode, voicemail
    // fields and pickup prefix are stored in their cleaned form.
    const AccountRow row{
        .id = in.id,
        .display_name = sanitize_display_text(in.display_name, kDisplayNameLimit),
        .sip_user = in.sip_user,
        .sip_domain = in.sip_domain,
        .auth_user = in.auth_user,
        .outbound_proxy = in.outbound_proxy,
        .transport = in.transport,
        .port = in.port,
        .is_active = true,
        .is_default = is_default,
        .register_on_start = in.register_on_start,
        .register_interval = kRegisterIntervalSeconds,
        .srtp_mode = normalised_srtp_mode(in.srtp_mode),
        .voicemail_number = normalised_voicemail_number(in.voicemail_number),
        .voicemail_uri = normalised_voicemail_uri(in.voicemail_uri),
        .pickup_prefix = normalised_voicemail_number(in.pickup_prefix),
    };
    // Written before the password, so a failed write leaves no new secret for an account that was
    // not saved.
    if (auto written = upsert_account(row, db); !written) return written;

    // Saving without a password keeps the stored one: the form never shows it.
    if (in.sip_password && !in.sip_password->empty())
        return store_account_password(in.id, *in.sip_password, secrets);
    return {};
}

// Once the row is gone the result is success, whatever happens to the stored password.
orl::Status delete_account(std::string_view id, Database& db, SecretBackend& secrets) {
    if (is_reserved_account_id(id)) return reserved_id_error(id);
    // The row first: while busy lamps refer to it the account stays whole,
    // password included.
    if (auto deleted = delete_account_row(id, db); !deleted) return deleted;

    auto entry = CredentialEntry::open(id, secrets);
    if (!entry) return {};  // no password can be stored under such an id
    // Only logged, because an error would tell the caller that the deletion failed although the
    // account no longer exists.
    if (auto removed = entry->delete_credential(); !removed)
        LOG_WARN(kLogTarget, "stored password of deleted account {} stays: {}", id, removed.message());
    return {};
}

orl::Status set_default_account(std::string_view id, Database& db) { return mark_default_account(id, db); }

// Despite the name, the password is not handed out: the loaded copy is dropped, and the result is
// either true or the "password not found" error, never false.
orl::Result<bool> get_account_password(std::string_view id, SecretBackend& secrets) {
    if (!load_account_password(id, secrets)) return orl::make_error("password not found");
    return true;
}

}  // namespace database
