#include <cstdint>

#include "api/store_records.h"
#include "commands/registry.h"
#include "database/database.h"
#include "database/softkeys.h"

namespace commands {

void register_softkey_commands(api::CommandSurface& surface) {
    surface.add_sync("get_softkeys", {}, []() { return database::list_softkeys(database::instance()); });
    surface.add_sync("save_softkey", {"softkey"}, [](database::Softkey softkey) -> orl::Status {
        if (auto checked = database::validate_softkey_action(softkey); !checked) return checked;
        return database::upsert_softkey(softkey, database::instance());
    });
    surface.add_sync("delete_softkey", {"id"},
                     [](std::int32_t id) -> orl::Status { return database::delete_softkey_row(id, database::instance()); });
}

}  // namespace commands
