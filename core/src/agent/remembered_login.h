#pragma once
// The remembered agent login: the last server, login and extension (with
// the two flags) as compact JSON in the setting `agent.lastSession`, and the
// password, when it is to be remembered, in the credential store under a
// user named from the hashed server and login, never in the database.

#include <optional>
#include <string>
#include <string_view>

#include "api/agent_records.h"
#include "common/result.h"
#include "database/credential_store.h"
#include "database/database.h"
#include "database/settings_table.h"

namespace agent {

inline constexpr std::string_view kLastSessionKey = database::keys::kAgentLastSession;

// "__agent__:" and the SHA-256, in lower-case hex, of the server (white
// space trimmed, every trailing "/" removed), "|" and the login as typed.
std::string agent_credential_user(std::string_view server, std::string_view login);

// Any failure of the store reads as no password.
std::optional<std::string> load_agent_password(std::string_view server, std::string_view login,
                                               database::SecretBackend& secrets = database::platform_secret_backend());
// "keyring init: {}" or "keyring store: {}".
orl::Status store_agent_password(std::string_view server, std::string_view login, std::string_view password,
                                 database::SecretBackend& secrets = database::platform_secret_backend());
// Every failure, a missing entry included, is ignored.
void forget_agent_password(std::string_view server, std::string_view login,
                           database::SecretBackend& secrets = database::platform_secret_backend());

// The record from its stored text: an object (other keys skipped) or an
// array of the values in order; none when it does not decode.
std::optional<api::RememberedSession> read_remembered_session(std::string_view text);
std::string write_remembered_session(const api::RememberedSession& session);

// A missing, unreadable or undecodable setting is none.
std::optional<api::RememberedSession> load_remembered_session(database::Database& db);

// Writes the record, then forgets the password (rememberPassword false) or
// stores a non-empty one; an absent or empty password leaves an earlier one.
orl::Status set_remembered(const api::RememberedSession& session, const std::optional<std::string>& password,
                           database::Database& db,
                           database::SecretBackend& secrets = database::platform_secret_backend());

// Forgets the remembered record's password, then deletes the setting.
orl::Status clear_remembered(database::Database& db,
                             database::SecretBackend& secrets = database::platform_secret_backend());

}  // namespace agent
