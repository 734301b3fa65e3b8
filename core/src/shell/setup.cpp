#include "shell/setup.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "database/account_operations.h"
#include "database/database.h"
#include "shell/paths.h"

namespace shell {
namespace {

// Moves a password that an earlier version kept in the accounts table into
// the credential store. It runs while the database is being opened, so it
// touches only the credential store.
orl::Status move_legacy_password(const std::string& account_id, const std::string& password) {
    // Such an id would overwrite one of the program's own secrets.
    if (database::is_reserved_account_id(account_id)) return {};
    if (database::load_account_password(account_id)) return {};
    return database::store_account_password(account_id, password);
}

}  // namespace

orl::Status setup_core(const AppHandlePtr& app) {
    (void)app;
    auto data_dir = resolve_app_data_dir();
    if (!data_dir) return orl::make_error(fmt::format("app data dir: {}", data_dir.message()));
    // A failure to create the folder shows up as the database failing to open.
    (void)create_private_dir(*data_dir);
    if (auto opened = database::init(*data_dir / "orlentic.db",
                                        database::InitOptions{.move_legacy_password = move_legacy_password}); !opened)
        return orl::make_error(fmt::format("database init: {}", opened.message()));
    return {};
}

void run_exit_handling() {}

void fatal_stop(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalExitStatus);
}

}  // namespace shell
