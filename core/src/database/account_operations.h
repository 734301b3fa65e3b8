#pragma once
// The SIP accounts as the account form edits them: rows in the accounts
// table, passwords in the credential store under the account's id. The two
// are never updated as one unit; each operation says what stays when its
// second step fails.
//
// Like the store functions, each takes the database and the credential
// store last, so that tests can run them on their own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "database/account_records.h"
#include "database/accounts.h"
#include "database/credential_store.h"
#include "database/database.h"

namespace database {

// The fields of an account to be registered that go into SIP messages as
// text: a user that is not 1 to 128 of the characters save_account takes, a
// domain that is not a host with an optional port, an authentication user
// with a control character, or an outbound proxy that is no SIP URI, is
// refused with the text save_account gives ("outbound proxy is invalid" for
// the proxy). The display name is cleaned where the account URI is built.
orl::Status check_account_config(const AccountConfig& config);

// The stored SIP password of an account, or none; never fails.
std::optional<std::string> load_account_password(std::string_view account_id,
                                                 SecretBackend& secrets = platform_secret_backend());

// Replaces the stored password: "keyring init: {}" or "keyring store: {}".
orl::Status store_account_password(std::string_view account_id, std::string_view password,
                                   SecretBackend& secrets = platform_secret_backend());

// The records of `rows`, in order, with whether a password is stored.
std::vector<AccountRecord> with_password_flags(const std::vector<AccountRow>& rows,
                                               SecretBackend& secrets = platform_secret_backend());

// Account ids name credential entries, and ids beginning "__" name the
// program's own secrets (the PIN hash, the admin hash): such an id is
// refused before anything is read or written.
bool is_reserved_account_id(std::string_view id);

orl::Result<std::vector<AccountRecord>> get_accounts(Database& db,
                                                     SecretBackend& secrets = platform_secret_backend());

// Checks the input, writes the row (keeping the account's default flag),
// then stores a non-empty password. A failure of the password step leaves
// the row written.
orl::Status save_account(const AccountInput& input, Database& db,
                         SecretBackend& secrets = platform_secret_backend());

// Deletes the row, then the stored password. When the row cannot go (busy
// lamps refer to it) the password stays too.
orl::Status delete_account(std::string_view id, Database& db,
                           SecretBackend& secrets = platform_secret_backend());

orl::Status set_default_account(std::string_view id, Database& db);

// True when a password is stored: the text never leaves the core that way.
orl::Result<bool> get_account_password(std::string_view id, SecretBackend& secrets = platform_secret_backend());

}  // namespace database
