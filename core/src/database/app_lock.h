#pragma once
// The app-lock PIN: only its Argon2id hash is kept, as a PHC string in the
// credential store under "__app_lock_pin__". Nothing is cached and nothing
// goes to the database; every operation reads the entry anew. When to lock
// and the lock screen belong to the user interface.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "database/credential_store.h"

namespace database {

// The PHC string of the trimmed PIN: "pin vazio" when nothing is left,
// "pin deve ter entre 4 e 32 caracteres" outside 4 to 32 UTF-8 bytes.
orl::Result<std::string> hash_pin(std::string_view pin);

// Every failure of the credential store reads as no PIN.
std::optional<std::string> load_pin_hash(SecretBackend& secrets = platform_secret_backend());
orl::Status store_pin_hash(std::string_view phc, SecretBackend& secrets = platform_secret_backend());

// Replaces any stored PIN without asking for it.
orl::Status pin_set(std::string_view pin, SecretBackend& secrets = platform_secret_backend());
// False when no PIN is stored or it does not match; "pin parse: {}" when
// the stored string is not a PHC string.
orl::Result<bool> pin_verify(std::string_view pin, SecretBackend& secrets = platform_secret_backend());
// "pin atual incorreto" unless `current` verifies; the old PIN stays when
// `next` is refused.
orl::Status pin_change(std::string_view current, std::string_view next,
                       SecretBackend& secrets = platform_secret_backend());
// Removes the PIN once `current` verifies. Only a missing entry counts as
// removed: any other failure of the delete is reported, and the PIN stays.
orl::Status pin_clear(std::string_view current, SecretBackend& secrets = platform_secret_backend());
// Whether a string is stored, parseable or not.
bool pin_is_set(SecretBackend& secrets = platform_secret_backend());

}  // namespace database
