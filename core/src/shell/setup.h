#pragma once
// The start-up and exit work that the desktop program and the headless host
// share, so that both set up the core exactly alike.

#include "common/result.h"
#include "shell/app_handle.h"
#include "sip/engine.h"

namespace shell {

inline constexpr int kFatalExitStatus = 101;

// The core's part of the setup step: the data folder, the store and the
// engine state. A failure carries the fatal text, "<step>: <error>".
// `engine` carries what only a test host sets (bind address, trust store).
orl::Status setup_core(const AppHandlePtr& app, sip::EngineOptions engine = {});

// The exit work; safe to run on each exit event (so possibly twice).
void run_exit_handling();

// Writes the fatal text to standard error and ends the process with 101.
[[noreturn]] void fatal_stop(const std::string& text);

}  // namespace shell
