#include "database/credential_store.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace database {
namespace {

// The target name can never outgrow its limit: the user part is bounded first.
static_assert(kMaxCredentialUserBytes + 1 + kCredentialService.size() <= kMaxCredentialTargetBytes);

std::string limit_text(std::string_view attribute, std::size_t limit) {
    return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

// UTF-16 code units of UTF-8 text; none when the bytes are not UTF-8.
std::optional<std::size_t> utf16_units(std::string_view text) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t code;
        if (lead < 0x80) length = 1, code = lead;
        else if ((lead & 0xE0) == 0xC0) length = 2, code = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0) length = 3, code = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0) length = 4, code = lead & 0x07;
        else return std::nullopt;
        if (i + length > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
        units += code >= 0x10000 ? 2 : 1;
        i += length;
    }
    return units;
}

}  // namespace

std::string storage_unavailable_text(std::string_view description) {
    return fmt::format("Couldn't access platform secure storage: {}", description);
}

std::string storage_failure_text(std::string_view description) {
    return fmt::format("Platform secure storage failure: {}", description);
}

// ---- in-memory backend -------------------------------------------------------

namespace {
std::string memory_key(std::string_view service, std::string_view user) {
    return fmt::format("{}\n{}", service, user);
}
}  // namespace

orl::Result<std::optional<std::string>> InMemorySecretBackend::read(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    if (failure_) return orl::make_error(*failure_);
    auto it = secrets_.find(memory_key(service, user));
    if (it == secrets_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

orl::Status InMemorySecretBackend::write(std::string_view service, std::string_view user, std::string_view,
                                         std::string_view secret) {
    std::lock_guard lock(mutex_);
    if (failure_) return orl::make_error(*failure_);
    secrets_[memory_key(service, user)] = std::string(secret);
    return {};
}

orl::Result<bool> InMemorySecretBackend::remove(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    if (failure_) return orl::make_error(*failure_);
    return secrets_.erase(memory_key(service, user)) != 0;
}

orl::Result<std::set<std::string, std::less<>>> InMemorySecretBackend::users(std::string_view service) {
    std::lock_guard lock(mutex_);
    if (failure_) return orl::make_error(*failure_);
    const std::string prefix = memory_key(service, "");
    std::set<std::string, std::less<>> found;
    for (auto it = secrets_.lower_bound(prefix); it != secrets_.end() && it->first.starts_with(prefix); ++it)
        found.insert(it->first.substr(prefix.size()));
    return found;
}

void InMemorySecretBackend::fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

std::size_t InMemorySecretBackend::size() const {
    std::lock_guard lock(mutex_);
    return secrets_.size();
}

// ---- entries -----------------------------------------------------------------

CredentialEntry::CredentialEntry(std::string user, SecretBackend& backend)
    : user_(std::move(user)), target_(fmt::format("{}.{}", user_, kCredentialService)), backend_(&backend) {}

orl::Result<CredentialEntry> CredentialEntry::open(std::string_view user, SecretBackend& backend) {
    if (user.size() > kMaxCredentialUserBytes) return orl::make_error(limit_text("user", kMaxCredentialUserBytes));
    return CredentialEntry(std::string(user), backend);
}

orl::Result<std::optional<std::string>> CredentialEntry::get_password() const {
    return backend_->read(kCredentialService, user_);
}

orl::Status CredentialEntry::set_password(std::string_view secret) const {
    const auto units = utf16_units(secret);
    if (!units) return orl::make_error(storage_failure_text("the secret is not UTF-8 text"));
    if (*units > kMaxSecretUtf16Units)
        return orl::make_error(limit_text("password encoded as UTF-16", kMaxSecretUtf16Units * 2));
    return backend_->write(kCredentialService, user_, target_, secret);
}

orl::Result<bool> CredentialEntry::delete_credential() const { return backend_->remove(kCredentialService, user_); }

std::set<std::string, std::less<>> users_with_secrets(SecretBackend& backend) {
    auto found = backend.users(kCredentialService);
    if (!found) return {};
    return std::move(*found);
}

std::optional<std::string> load_secret(std::string_view user, SecretBackend& backend) {
    auto entry = CredentialEntry::open(user, backend);
    if (!entry) return std::nullopt;
    auto secret = entry->get_password();
    if (!secret) return std::nullopt;
    return std::move(*secret);
}

orl::Status store_secret(std::string_view user, std::string_view secret, SecretBackend& backend) {
    auto entry = CredentialEntry::open(user, backend);
    if (!entry) return orl::make_error(fmt::format("keyring init: {}", entry.message()));
    if (auto written = entry->set_password(secret); !written)
        return orl::make_error(fmt::format("keyring store: {}", written.message()));
    return {};
}

}  // namespace database
