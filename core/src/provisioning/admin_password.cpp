#include "provisioning/admin_password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <optional>

#include "common/ascii.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "database/argon2_phc.h"
#include "database/settings.h"
#include "database/white_space.h"
#include "provisioning/document.h"
#include "database/settings_table.h"

namespace provisioning {
namespace {

constexpr std::string_view kDigestPrefix = "sha256:";

// A stored string naming costs beyond these would hold the unlocking thread
// for minutes or exhaust memory: such a string is not well-formed here.
constexpr std::uint32_t kMaxAdminMemoryKiB = 262144;
constexpr std::uint32_t kMaxAdminPasses = 10;
constexpr std::uint32_t kMaxAdminParallelism = 4;

bool is_well_formed_phc(std::string_view text) {
    const auto costs = database::argon2_phc_costs(text);
    return costs && costs->memory_kib <= kMaxAdminMemoryKiB && costs->passes <= kMaxAdminPasses &&
           costs->parallelism <= kMaxAdminParallelism;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!is_hex_digit(c)) return false;
    return true;
}

std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

bool digest_matches(std::string_view password, std::string_view stored) {
    if (stored.size() != kDigestPrefix.size() + 64) return false;
    const std::string expected = orl::ascii_lower(stored.substr(kDigestPrefix.size()));
    const std::string actual = sha256_hex(password);
    return CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0;
}

// The credential store's form, else the legacy setting's digest.
std::optional<std::string> find_stored_form(database::Database& db, database::SecretBackend& secrets) {
    if (auto form = database::load_secret(database::kProvAdminHashUser, secrets)) return form;
    auto legacy = database::settings::get_value(kLegacyAdminHashKey, db);
    if (!legacy || !*legacy) return std::nullopt;
    return std::string(kDigestPrefix) + orl::ascii_lower(**legacy);
}

bool matches(std::string_view password, const std::string& stored) {
    if (stored.starts_with(kDigestPrefix)) return digest_matches(password, stored);
    if (!is_well_formed_phc(stored)) return false;
    auto verified = database::verify_argon2id_phc(password, stored);
    return verified && *verified;
}

// A digest that matched is replaced by an Argon2id hash; any failure keeps
// the digest, and the unlock goes on.
void migrate_digest(std::string_view password, database::Database& db, database::SecretBackend& secrets) {
    const auto trimmed = database::trim_white_space(password);
    if (trimmed.empty()) return;
    auto phc = database::hash_argon2id_phc(trimmed);
    if (!phc || !store_admin_hash(*phc, secrets)) return;
    (void)database::settings::delete_value(kLegacyAdminHashKey, db);
    LOG_INFO(kLogTarget, "provisioning: admin hash migrated to argon2id");
}

// An optional "+" and decimal digits within 64 bits; nothing else.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

orl::Result<std::string> hash_admin_password(std::string_view text) {
    const auto trimmed = database::trim_white_space(text);
    if (trimmed.empty()) return orl::make_error("admin password empty");
    if (trimmed.size() >= 7 && trimmed.starts_with("$argon2") && is_well_formed_phc(trimmed))
        return std::string(trimmed);
    if (is_hex_digest(trimmed)) return std::string(kDigestPrefix) + orl::ascii_lower(trimmed);
    return database::hash_argon2id_phc(trimmed);
}

orl::Status store_admin_hash(std::string_view form, database::SecretBackend& secrets) {
    return database::store_secret(database::kProvAdminHashUser, form, secrets);
}

void clear_admin_hash(database::Database& db, database::SecretBackend& secrets) {
    if (auto entry = database::CredentialEntry::open(database::kProvAdminHashUser, secrets))
        (void)entry->delete_credential();
    (void)database::settings::delete_value(kLegacyAdminHashKey, db);
}

orl::Result<bool> unlock(std::string_view password, database::Database& db, database::SecretBackend& secrets) {
    const auto stored = find_stored_form(db, secrets);
    if (!stored) return orl::make_error("no admin password set");
    if (!matches(password, *stored)) return false;
    if (stored->starts_with(kDigestPrefix)) migrate_digest(password, db, secrets);
    if (auto written = database::settings::set_value(database::keys::kProvManaged, "false", db); !written) return written.error();
    LOG_INFO(kLogTarget, "provisioning unlocked");
    return true;
}

orl::Status clear_provisioning(database::Database& db, database::SecretBackend& secrets) {
    for (std::string_view key : {database::keys::kProvConfig, database::keys::kProvManaged, database::keys::kProvUrl, database::keys::kProvAdminHash, database::keys::kProvLastSyncAt,
                            database::keys::kProvSyncIntervalMinutes}) {
        if (auto deleted = database::settings::delete_value(key, db); !deleted) return deleted;
    }
    clear_admin_hash(db, secrets);
    LOG_INFO(kLogTarget, "provisioning cleared");
    return {};
}

orl::Result<api::ProvisioningState> provisioning_state(database::Database& db) {
    std::optional<std::string> values[5];
    const std::string_view keys[5] = {database::keys::kProvConfig, database::keys::kProvManaged, database::keys::kProvUrl, database::keys::kProvLastSyncAt,
                           database::keys::kProvSyncIntervalMinutes};
    for (std::size_t i = 0; i < 5; ++i) {
        auto value = database::settings::get_value(keys[i], db);
        if (!value) return value.error();
        values[i] = std::move(*value);
    }
    const auto& [config, managed, url, last_sync_at, interval] = values;

    api::ProvisioningState state;
    state.has_config = config.has_value();
    state.managed = managed == "true";
    state.url = url;
    state.last_sync_at = last_sync_at;
    if (interval) state.sync_interval_minutes = read_unsigned_decimal(*interval);
    if (config) {
        auto read = orl::read_json_strict(*config);
        if (auto* document = std::get_if<Json>(&read)) {
            if (document->is_object()) {
                if (auto it = document->find("features"); it != document->end()) state.features = *it;
                if (auto it = document->find("managed_settings"); it != document->end())
                    state.managed_settings = *it;
            }
            state.config = without_secrets(std::move(*document));
        }
    }
    return state;
}

}  // namespace provisioning
