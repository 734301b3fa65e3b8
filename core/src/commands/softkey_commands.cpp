#include <cstdint>

#include "commands/registry.h"
#include "commands/softkey_json.h"
#include "database/softkeys.h"

namespace commands {

void register_softkey_commands(api::CommandSurface& surface) {
    surface.add_sync("get_softkeys", {}, []() -> orl::Result<api::OJson> {
        auto softkeys = database::list_softkeys();
        if (!softkeys) return softkeys.error();
        api::OJson out = api::OJson::array();
        for (const auto& softkey : *softkeys) out.push_back(database::to_json(softkey));
        return out;
    });
    surface.add_sync("save_softkey", {"softkey"}, [](database::Softkey softkey) -> orl::Status {
        if (auto checked = database::validate_softkey_action(softkey); !checked) return checked;
        return database::upsert_softkey(softkey);
    });
    surface.add_sync("delete_softkey", {"id"},
                     [](std::int32_t id) -> orl::Status { return database::delete_softkey_row(id); });
}

}  // namespace commands
