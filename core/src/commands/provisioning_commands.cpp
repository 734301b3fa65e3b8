/*
 * Registers the provisioning commands over the process's database. Importing a document, from text
 * or a URL, and syncing also hand down the engine, if there is one, so that managed settings can
 * take effect at once. State, unlock, clear and the contact fetch work without it. The commands
 * that fetch or sync are registered as async, the others as sync.
 */
#include <string>

#include "api/provisioning_records.h"
#include "commands/engine_lookup.h"
#include "commands/registry.h"
#include "database/database.h"
#include "provisioning/admin_password.h"
#include "provisioning/contact_list.h"
#include "provisioning/fetch.h"

namespace commands {
namespace {

// The engine a document's managed settings take effect on; none before it
// is made, when its start reads them from the store.
sip::Engine* running() {
    // Drops the lookup's error on purpose: here a missing engine is a normal case, passed on as
    // null.
    auto engine = process_engine();
    return engine ? *engine : nullptr;
}

}  // namespace

void register_provisioning_commands(api::CommandSurface& surface) {
    surface.add_sync("provisioning_get_state", {},
                     []() { return provisioning::provisioning_state(database::instance()); });
    surface.add_sync("provisioning_unlock", {"password"},
                     [](std::string password) { return provisioning::unlock(password, database::instance()); });
    surface.add_sync("provisioning_clear", {}, []() { return provisioning::clear_provisioning(database::instance()); });
    surface.add_sync("provisioning_import_content", {"content"},
                     [](std::string content) { return provisioning::import_content(content, database::instance(), running()); });
    surface.add_async("provisioning_import_url", {"url"}, [](std::string url) {
        // The engine is looked up before the fetch begins, so one made while it runs is not seen
        // through this pointer.
        return provisioning::fetch_provisioning_document(url, {}, database::instance(), running());
    });
    surface.add_async("provisioning_sync", {},
                      []() { return provisioning::sync_provisioning({}, database::instance(), running()); });
    surface.add_async("fetch_provisioned_contacts", {"url"}, [](std::string url) {
        return provisioning::fetch_provisioned_contacts(url, {}, database::instance());
    });
}

}  // namespace commands
