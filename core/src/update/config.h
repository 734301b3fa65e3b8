#pragma once
// What the updater needs to know: the update service, the key that signs
// its packages, the running version and platform, and where the program is
// installed. The service and the key are settings of the build
// (ORLENTIC_UPDATE_URL, ORLENTIC_UPDATE_PUBKEY); a test host may name others
// in the configuration it hands to the commands and the core's setup.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace update {

struct UpdaterConfig {
    // The service's base URL, whose path is "/updates", without a trailing slash.
    std::string base_url;
    // The base64 text of a minisign public key file; empty: nothing verifies.
    std::string public_key;
    std::string current_version;
    std::string target = "linux";
    std::string arch;
    // None: found from the running program's own path.
    std::optional<std::filesystem::path> install_root;
    std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
    std::uint64_t max_unpacked_bytes = 2ull * 1024 * 1024 * 1024;
    // The application tree holds a few dozen files.
    std::uint64_t max_package_entries = 10000;
};

UpdaterConfig default_updater_config();

// Whether the service is asked at all: without a key no package could ever
// verify, so nothing could install.
inline bool checks_updates(const UpdaterConfig& config) { return !config.public_key.empty(); }

// For test hosts: another service, key and install folder (never set in the program).
struct UpdaterOverrides {
    std::optional<std::string> base_url;
    std::optional<std::string> public_key;
    std::optional<std::filesystem::path> install_root;
};
// The build's configuration with what `overrides` names in its place.
UpdaterConfig updater_config_with(const UpdaterOverrides& overrides);

}  // namespace update
