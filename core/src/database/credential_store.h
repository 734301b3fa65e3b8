#pragma once
// The program's secrets in the platform's credential store. Every entry is
// addressed by the service (the application identifier) and a user name
// that names the secret: an account id for its SIP password,
// "__app_lock_pin__", "__prov_admin_hash__", or "__agent__:<digest>".
//
// This layer owns the naming, the size limits and the failure texts, and
// checks the limits before the platform is called, so that every backend
// behaves alike. A backend only moves text in and out of a store: the
// Secret Service in the program, an in-memory map in unit tests. There is
// no fallback: an unreachable store fails, it never keeps secrets elsewhere.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.h"

namespace database {

inline constexpr std::string_view kCredentialService = "com.zentavir.orlentic";
inline constexpr std::string_view kAppLockPinUser = "__app_lock_pin__";
inline constexpr std::string_view kProvAdminHashUser = "__prov_admin_hash__";

inline constexpr std::size_t kMaxCredentialUserBytes = 513;
inline constexpr std::size_t kMaxCredentialTargetBytes = 32767;
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

// The failure texts a backend reports its platform's errors with.
// Unavailable: the store cannot be reached or is locked for this session.
std::string storage_unavailable_text(std::string_view description);
std::string storage_failure_text(std::string_view description);

class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    // None when the store holds no entry under the address.
    virtual orl::Result<std::optional<std::string>> read(std::string_view service, std::string_view user) = 0;
    // Replaces any secret stored under the address. `label` names the entry
    // for people browsing their keyring.
    virtual orl::Status write(std::string_view service, std::string_view user, std::string_view label,
                              std::string_view secret) = 0;
    // False when there was no entry to delete.
    virtual orl::Result<bool> remove(std::string_view service, std::string_view user) = 0;
    // The users with an entry under the service, found by one search of the
    // store whatever the number of entries; no secret is read.
    virtual orl::Result<std::set<std::string, std::less<>>> users(std::string_view service) = 0;
};

// The Secret Service of the user's session, through libsecret.
SecretBackend& platform_secret_backend();

// The Secret Service's first lookup in a process opens its session and may
// have to start the keyring: tens of milliseconds, more than a hundred with
// the start. One made early on a worker thread keeps that wait off the first
// secret a command reads on the UI thread. Failures are left to that read.
void warm_up_platform_secrets();

// A store that lives and dies with the object; for tests that need no
// session bus. `fail_with` makes every call fail with that text.
class InMemorySecretBackend final : public SecretBackend {
public:
    orl::Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override;
    orl::Status write(std::string_view service, std::string_view user, std::string_view label,
                      std::string_view secret) override;
    orl::Result<bool> remove(std::string_view service, std::string_view user) override;
    orl::Result<std::set<std::string, std::less<>>> users(std::string_view service) override;

    void fail_with(std::optional<std::string> text);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> secrets_;
    std::optional<std::string> failure_;
};

// One addressed entry. Opening checks the address against the platform's
// limits; nothing is read or written until a call below.
class CredentialEntry {
public:
    // Fails with "Attribute 'user' is longer than platform limit of 513 chars".
    static orl::Result<CredentialEntry> open(std::string_view user, SecretBackend& backend = platform_secret_backend());

    // None when there is no entry.
    orl::Result<std::optional<std::string>> get_password() const;
    // Fails before the platform call when the secret has more than 1280
    // UTF-16 code units or is not UTF-8 text.
    orl::Status set_password(std::string_view secret) const;
    // False when there was no entry.
    orl::Result<bool> delete_credential() const;

    const std::string& user() const { return user_; }
    // "<user>.<service>": the entry's name as the user sees it.
    const std::string& target() const { return target_; }

private:
    CredentialEntry(std::string user, SecretBackend& backend);

    std::string user_;
    std::string target_;
    SecretBackend* backend_;
};

// The users with a stored secret; none when the store fails.
std::set<std::string, std::less<>> users_with_secrets(SecretBackend& backend = platform_secret_backend());

// The secret stored under `user`, or none: a missing entry, an address over
// the limits and every failure of the store all read as none.
std::optional<std::string> load_secret(std::string_view user, SecretBackend& backend = platform_secret_backend());

// "keyring init: {}" when the entry cannot be addressed, "keyring store: {}"
// when the write fails.
orl::Status store_secret(std::string_view user, std::string_view secret,
                         SecretBackend& backend = platform_secret_backend());

}  // namespace database
