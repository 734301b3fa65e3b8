#pragma once
// The first-start provisioning: an eight-character slug, found in
// `bootstrap.token` in the data folder or at the end of the launcher's file
// name ("orlentic-<SLUG>.AppImage"), names this installation to the
// provisioning service, which answers with the URL of its document. The
// document is fetched and applied, the token file deleted, and the user
// interface told with `provision:applied` or `provision:failed`. Nothing
// happens once any document has been applied (`prov.config` exists).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/result.h"
#include "database/credential_store.h"
#include "database/database.h"
#include "net/http_fetch.h"
#include "provisioning/fetch.h"

namespace provisioning {

inline constexpr const char* kInstallerBrand = "orlentic";
inline constexpr const char* kBootstrapTokenFile = "bootstrap.token";

// Exactly 8 of "0123456789ABCDEFGHJKMNPQRSTVWXYZ".
bool is_valid_slug(std::string_view text);

struct BootstrapToken {
    std::string slug;
    std::optional<std::filesystem::path> file;  // none: the slug came from the launcher's name
};

// Where the slug may be: the data folder (none when it cannot be named) and
// the launcher file's path (none when the platform cannot give it, with
// its description).
struct TokenSources {
    std::optional<std::filesystem::path> data_dir;
    orl::Result<std::filesystem::path> launcher = orl::make_error("unknown");
};

// The AppImage file the program was started from ($APPIMAGE), else the
// program's own executable.
orl::Result<std::filesystem::path> launcher_path();

// None when no slug is found; "read token file: {}", "bootstrap.token does
// not contain a valid slug" or "current_exe: {}" when the search fails.
orl::Result<std::optional<BootstrapToken>> read_bootstrap_token(const TokenSources& sources);

struct BootstrapSettings {
    // The provisioning service's HTTPS origin, without a trailing slash.
    std::string service_base_url;
    // The slug lookup's bound for the whole request.
    std::chrono::milliseconds lookup_timeout = std::chrono::seconds(10);
    FetchSettings document_fetch;
};

// The program's own settings: the build's provisioning service (a test host
// names another one in the settings it hands the start-up).
BootstrapSettings default_bootstrap_settings();

// The task body: reports through the log and the two events only.
// `running`, as for apply_provisioning.
void run_bootstrap_provisioning(orl::AppHandle& app, const TokenSources& sources,
                                const BootstrapSettings& settings, database::Database& db, sip::Engine* running,
                                database::SecretBackend& secrets = database::platform_secret_backend());

}  // namespace provisioning
