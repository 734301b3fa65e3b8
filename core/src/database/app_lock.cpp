#include "database/app_lock.h"

#include <fmt/format.h>

#include "database/argon2_phc.h"
#include "database/white_space.h"
#include "common/log.h"

namespace database {
namespace {

// Neither the PIN nor its hash ever reaches a log line.
constexpr const char* kLogTarget = "dorvani_lib::commands::security";
constexpr std::size_t kMinPinBytes = 4;
constexpr std::size_t kMaxPinBytes = 32;

orl::Status verify_current(std::string_view current, SecretBackend& secrets) {
    auto matches = pin_verify(current, secrets);
    if (!matches) return matches.error();
    if (!*matches) return orl::make_error("pin atual incorreto");
    return {};
}

}  // namespace

orl::Result<std::string> hash_pin(std::string_view pin) {
    const auto trimmed = trim_white_space(pin);
    if (trimmed.empty()) return orl::make_error("pin vazio");
    if (trimmed.size() < kMinPinBytes || trimmed.size() > kMaxPinBytes)
        return orl::make_error("pin deve ter entre 4 e 32 caracteres");
    return hash_argon2id_phc(trimmed);
}

std::optional<std::string> load_pin_hash(SecretBackend& secrets) { return load_secret(kAppLockPinUser, secrets); }

orl::Status store_pin_hash(std::string_view phc, SecretBackend& secrets) {
    return store_secret(kAppLockPinUser, phc, secrets);
}

orl::Status pin_set(std::string_view pin, SecretBackend& secrets) {
    auto phc = hash_pin(pin);
    if (!phc) return phc.error();
    if (auto stored = store_pin_hash(*phc, secrets); !stored) return stored;
    LOG_INFO(kLogTarget, "app lock pin set");
    return {};
}

orl::Result<bool> pin_verify(std::string_view pin, SecretBackend& secrets) {
    const auto stored = load_pin_hash(secrets);
    if (!stored) return false;
    auto matches = verify_argon2id_phc(trim_white_space(pin), *stored);
    if (!matches) return orl::make_error(fmt::format("pin parse: {}", matches.message()));
    return *matches;
}

orl::Status pin_change(std::string_view current, std::string_view next, SecretBackend& secrets) {
    if (auto verified = verify_current(current, secrets); !verified) return verified;
    auto phc = hash_pin(next);
    if (!phc) return phc.error();
    if (auto stored = store_pin_hash(*phc, secrets); !stored) return stored;
    LOG_INFO(kLogTarget, "app lock pin changed");
    return {};
}

orl::Status pin_clear(std::string_view current, SecretBackend& secrets) {
    if (auto verified = verify_current(current, secrets); !verified) return verified;
    auto entry = CredentialEntry::open(kAppLockPinUser, secrets);
    if (!entry) return orl::make_error(fmt::format("keyring init: {}", entry.message()));
    // A PIN that seems cleared but is still stored would lock the user out
    // again on the next start: only "nothing there" counts as done.
    if (auto removed = entry->delete_credential(); !removed)
        return orl::make_error(fmt::format("keyring delete: {}", removed.message()));
    LOG_INFO(kLogTarget, "app lock pin cleared");
    return {};
}

bool pin_is_set(SecretBackend& secrets) { return load_pin_hash(secrets).has_value(); }

}  // namespace database
