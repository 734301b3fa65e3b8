#pragma once
// Installing an update in the per-user layout:
//
//   <root>/versions/<version>/bin/orlentic, VERSION, ...
//   <root>/current -> versions/<version>
//
// The package is downloaded to a fixed name in a private staging folder
// inside <root>, its signature checked before anything reads it, unpacked
// beside it, its VERSION checked, and moved to versions/<version>; then a
// new `current` link is renamed over the old one, so the switch is one
// atomic step. Earlier versions stay. Any failure before the switch removes
// the staging folder and leaves `current` as it was. One install at a time:
// a second one is refused with "update already in progress".

#include <filesystem>
#include <functional>

#include "common/app_handle.h"
#include "common/result.h"
#include "update/config.h"
#include "update/release.h"

namespace update {

// The configured root, else the one the running program lies in
// (<root>/versions/<v>/bin/orlentic). Fails when the program does not run
// from such a layout, or the root is not writable (a system-wide install).
orl::Result<std::filesystem::path> find_install_root(const UpdaterConfig& config);

// The program to start after a successful install: <root>/current/bin/orlentic.
std::filesystem::path restart_program(const std::filesystem::path& root);

// Removes the staging folders that interrupted installs left in `root`,
// unless an install is running there now. Each install does it first too.
void remove_abandoned_staging(const std::filesystem::path& root);

// Downloads (emitting `updater:progress` to `app`), verifies and installs
// the release. Returns the install root.
orl::Result<std::filesystem::path> install_release(const Release& release, const UpdaterConfig& config,
                                                   orl::AppHandle& app);

}  // namespace update
