#include "update/config.h"

#ifndef ORLENTIC_UPDATE_URL
#define ORLENTIC_UPDATE_URL "https://updates.orlentic.invalid/updates"
#endif
#ifndef ORLENTIC_UPDATE_PUBKEY
#define ORLENTIC_UPDATE_PUBKEY ""
#endif

namespace update {
namespace {

const char* build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

}  // namespace

UpdaterConfig default_updater_config() {
    UpdaterConfig config;
    config.base_url = ORLENTIC_UPDATE_URL;
    config.public_key = ORLENTIC_UPDATE_PUBKEY;
    config.current_version = ORLENTIC_VERSION;
    config.arch = build_arch();
    return config;
}

UpdaterConfig updater_config_with(const UpdaterOverrides& overrides) {
    UpdaterConfig config = default_updater_config();
    if (overrides.base_url) config.base_url = *overrides.base_url;
    if (overrides.public_key) config.public_key = *overrides.public_key;
    config.install_root = overrides.install_root;
    return config;
}

}  // namespace update
