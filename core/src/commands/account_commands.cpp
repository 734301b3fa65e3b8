#include <string>

#include "api/store_records.h"
#include "commands/registry.h"
#include "database/database.h"
#include "database/account_operations.h"

namespace commands {

void register_account_commands(api::CommandSurface& surface) {
    surface.add_sync("get_accounts", {}, []() { return database::get_accounts(database::instance()); });
    surface.add_sync("save_account", {"account"},
                     [](database::AccountInput account) { return database::save_account(account, database::instance()); });
    surface.add_sync("delete_account", {"id"}, [](std::string id) { return database::delete_account(id, database::instance()); });
    surface.add_sync("set_default_account", {"id"},
                     [](std::string id) { return database::set_default_account(id, database::instance()); });
    surface.add_sync("get_account_password", {"id"},
                     [](std::string id) { return database::get_account_password(id); });
}

}  // namespace commands
