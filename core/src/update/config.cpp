#include "update/config.h"

#include <mutex>

#ifndef ORLENTIC_UPDATE_URL
#define ORLENTIC_UPDATE_URL "https://updates.orlentic.invalid/updates"
#endif
#ifndef ORLENTIC_UPDATE_PUBKEY
#define ORLENTIC_UPDATE_PUBKEY ""
#endif

namespace update {
namespace {

std::mutex g_overrides_mutex;
UpdaterOverrides g_overrides;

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
    std::lock_guard lock(g_overrides_mutex);
    if (g_overrides.base_url) config.base_url = *g_overrides.base_url;
    if (g_overrides.public_key) config.public_key = *g_overrides.public_key;
    config.install_root = g_overrides.install_root;
    return config;
}

void override_updater_for_tests(UpdaterOverrides overrides) {
    std::lock_guard lock(g_overrides_mutex);
    g_overrides = std::move(overrides);
}

}  // namespace update
