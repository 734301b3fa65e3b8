#pragma once
// The start-up and exit work that the desktop program and the headless host
// share, so that both set up the core exactly alike.

#include "common/result.h"
#include "common/app_handle.h"
#include "common/fatal_stop.h"
#include "common/worker_pool.h"
#include "provisioning/bootstrap.h"
#include "sip/engine.h"
#include "update/config.h"

namespace shell {

// The core's part of the setup step: the data folder, the store and the
// engine state. A failure carries the fatal text, "<step>: <error>".
// `engine` carries what only a test host sets (bind address, trust store).
// With a pool, the bootstrap provisioning is started on it with `bootstrap`;
// nobody waits for it, nor for the tidying of the install folder `updater`
// names.
orl::Status setup_core(const orl::AppHandlePtr& app, sip::EngineOptions engine = {},
                       orl::WorkerPool* background = nullptr,
                       provisioning::BootstrapSettings bootstrap = provisioning::default_bootstrap_settings(),
                       update::UpdaterConfig updater = update::default_updater_config());

// The exit work; safe to run on each exit event (so possibly twice).
void run_exit_handling();

}  // namespace shell
