#include "shell/setup.h"

#include <fmt/format.h>

#include "common/contract_texts.h"
#include "agent/session.h"
#include "api/events.h"
#include "common/log.h"
#include "database/account_operations.h"
#include "database/credential_store.h"
#include "database/database.h"
#include "provisioning/bootstrap.h"
#include "shell/paths.h"
#include "sip/blf_upkeep.h"
#include "sip/presence.h"
#include "update/config.h"
#include "update/installer.h"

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

// What the core's parts work on, handed to each that needs it: the one
// place the program's engine is looked up below the commands.
struct CoreContext {
    sip::Engine& engine;
    database::Database& store;
    orl::AppHandlePtr app;
};

void hand_down(const CoreContext& context) {
    // From here on the contact commands' lamps are the engine's.
    sip::install_blf_subscriptions(sip::engine_blf_subscriptions(context.engine));
    agent::make_process_agent(&context.engine, context.store);
}

}  // namespace

orl::Status setup_core(const orl::AppHandlePtr& app, sip::EngineOptions engine, orl::WorkerPool* background,
                       provisioning::BootstrapSettings bootstrap, update::UpdaterConfig updater) {
    auto data_dir = resolve_app_data_dir();
    if (!data_dir) return orl::make_error(fmt::format("app data dir: {}", data_dir.message()));
    // A failure to create the folder shows up as the database failing to open.
    (void)create_private_dir(*data_dir);
    if (auto opened = database::init(*data_dir / "orlentic.db",
                                        database::InitOptions{.move_legacy_password = move_legacy_password}); !opened)
        return orl::make_error(fmt::format("database init: {}", opened.message()));
    if (!engine.load_account_password)
        engine.load_account_password = [](const std::string& id) { return database::load_account_password(id); };
    if (!engine.events) engine.events = api::app_event_sink(app);
    engine.poll_audio_levels = true;
    if (auto failed = sip::create_engine(app, database::instance(), std::move(engine)))
        return orl::make_error(fmt::format(orl::contract::kEngineInitFailed, failed->debug()));
    const CoreContext context{*sip::engine(), database::instance(), app};
    hand_down(context);
    if (background) {
        background->post([app = context.app, data_dir = *data_dir, bootstrap = std::move(bootstrap),
                          running = &context.engine] {
            provisioning::TokenSources sources{data_dir, provisioning::launcher_path()};
            provisioning::run_bootstrap_provisioning(*app, sources, bootstrap, database::instance(), running);
        });
        background->post([] { database::warm_up_platform_secrets(); });
        background->post([updater = std::move(updater)] {
            // Not installed per user: there is nothing an update could have left.
            if (auto root = update::find_install_root(updater))
                update::remove_abandoned_staging(*root);
        });
    }
    return {};
}

void run_exit_handling() {
    // The listener emits through the application, which the host is about
    // to take down; the agent's session itself stays as it is.
    agent::stop_process_agent_listeners();
    if (sip::Engine* engine = sip::engine()) sip::shutdown_engine(*engine);
    // The calls that ended with the engine have written their rows by now.
    if (auto closed = database::close_installed(); !closed)
        LOG_WARN("dorvani_lib", "closing the database at exit: {}", closed.message());
}

}  // namespace shell
