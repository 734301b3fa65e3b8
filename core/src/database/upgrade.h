#pragma once
// The schema and the upgrade steps that bring a file of any earlier version
// to the current layout. There is no schema version number: every step
// inspects the file itself and is safe to repeat on every start.

#include <sqlite3.h>

#include <functional>
#include <string>

#include "common/result.h"

namespace database {

// Takes one password that an earlier version kept in clear in the accounts
// table and stores it in the credential store under the account's id. It
// must leave a password that the credential store already holds for that
// account in place (and still succeed), and must not use the store: it runs
// while the database is being opened.
using LegacyPasswordSink =
    std::function<orl::Status(const std::string& account_id, const std::string& password)>;

struct InitOptions {
    // Without a sink, legacy passwords stay in the table until a start that
    // has one.
    LegacyPasswordSink move_legacy_password;
};

// Creates the missing tables (the only step whose failure is reported) and
// runs the upgrade steps, whose failures leave the file as it was and are
// ignored. The connection must have foreign keys on.
orl::Status upgrade_schema(sqlite3* connection, const InitOptions& options);

}  // namespace database
