#pragma once
// The provisioning admin password and the provisioning state around it.
// The password is kept only in a stored form, in the credential store under
// "__prov_admin_hash__": an Argon2id PHC string, or "sha256:" and a digest
// that an administrator supplied. Older versions kept a bare digest in the
// setting `prov.admin_hash`; it is still read, and replaced by an Argon2id
// hash the first time it unlocks.

#include <string>
#include <string_view>

#include "api/provisioning_records.h"
#include "common/result.h"
#include "database/credential_store.h"
#include "database/database.h"
#include "database/settings_table.h"

namespace provisioning {

inline constexpr std::string_view kLegacyAdminHashKey = database::keys::kProvAdminHash;

// The stored form of a password from a document: "admin password empty",
// or "argon2 hash: {}". A text that already is a well-formed Argon2 PHC
// string is kept, and 64 hexadecimal digits become "sha256:<lower case>".
orl::Result<std::string> hash_admin_password(std::string_view text);

// "keyring init: {}" or "keyring store: {}".
orl::Status store_admin_hash(std::string_view form, database::SecretBackend& secrets = database::platform_secret_backend());

// Removes the stored form and the legacy setting; failures are ignored.
void clear_admin_hash(database::Database& db,
                      database::SecretBackend& secrets = database::platform_secret_backend());

// Whether the password matches the stored form; on a match the
// configuration stops being managed. "no admin password set" without one.
orl::Result<bool> unlock(std::string_view password, database::Database& db,
                         database::SecretBackend& secrets = database::platform_secret_backend());

// Forgets the document, its settings and the admin password; accounts,
// contacts and the values of formerly managed settings stay.
orl::Status clear_provisioning(database::Database& db,
                               database::SecretBackend& secrets = database::platform_secret_backend());

orl::Result<api::ProvisioningState> provisioning_state(database::Database& db);

}  // namespace provisioning
