/*
 * Carries a first start from a slug to an applied document, in a fixed order: find the slug, ask
 * the service for a document URL, fetch and apply that document, then delete the token file. Each
 * step hands its error up as a Result, and run_bootstrap_provisioning turns the outcome into one
 * log line and one event. Deleting comes last, so a failure on the way leaves the token file in
 * place for another start. A stored `prov.config` ends the run before any file or network access.
 */
#include "provisioning/bootstrap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "common/log.h"
#include "common/strict_json.h"
#include "database/settings.h"
#include "database/white_space.h"
#include "provisioning/document.h"
#include "sip/utf8.h"
#include "database/settings_table.h"

#ifndef ORLENTIC_PROVISIONING_HOST
// A build can define its own host. The default lies under the reserved top-level name "invalid",
// which never resolves in public DNS, so a build without one fails at the lookup.
#define ORLENTIC_PROVISIONING_HOST "provisioning.orlentic.invalid"
#endif

namespace provisioning {
namespace {

constexpr const char* kTaskTarget = "dorvani_lib";
// I, L, O and U are absent, and so are lower-case letters.
constexpr std::string_view kSlugAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The lossy conversion replaces malformed sequences, so the text comes back unchanged only when
// there was nothing to replace.
bool is_valid_utf8(const std::string& bytes) { return sip::utf8_lossy(bytes) == bytes; }

// The whole file, none when it or its folder does not exist.
orl::Result<std::optional<std::string>> read_token_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is a normal case and lets the search go on to the launcher's name. Other
        // errors, such as a refused permission, end the search with a failure.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
        return orl::make_error(fmt::format("read token file: {}", std::strerror(errno)));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any byte arrives; nothing is lost and the read is
        // repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, because close may overwrite errno before the message is built.
            const int error = errno;
            ::close(fd);
            return orl::make_error(fmt::format("read token file: {}", std::strerror(error)));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (!is_valid_utf8(text)) return orl::make_error("read token file: stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(text));
}

// The first line holding anything but white space, trimmed.
std::optional<std::string> first_filled_line(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        const auto trimmed = database::trim_white_space(line);
        if (!trimmed.empty()) return std::string(trimmed);
        // A last line without a newline has to end the loop here: npos + 1 wraps to 0, so the step
        // below would remove nothing and the loop would never finish.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// "orlentic-AB12CD34.AppImage" holds AB12CD34; an unusable name holds none.
std::optional<std::string> slug_of_launcher(const std::filesystem::path& path) {
    const std::string stem = path.stem().string();
    if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
    // The last hyphen counts, so the product part of the name may hold hyphens itself. A download
    // renamed to "orlentic-AB12CD34 (1).AppImage" gives the candidate "AB12CD34 (1)", which is 12
    // characters long and therefore no slug.
    const auto hyphen = stem.rfind('-');
    if (hyphen == std::string::npos) return std::nullopt;
    const std::string candidate(database::trim_white_space(std::string_view(stem).substr(hyphen + 1)));
    if (!is_valid_slug(candidate)) return std::nullopt;
    return candidate;
}

struct SlugReply {
    std::string provisioning_url;
};

// Asks the service for the document URL behind a slug. It succeeds only with a success status,
// strictly read JSON, and string members `provisioning_url` and `brand`, the brand being this
// installer's own. The URL is returned as received; fetch_json vets it before use.
orl::Result<SlugReply> look_slug_up(const std::string& slug, const BootstrapSettings& settings) {
    // The slug goes into the path unescaped, which works because is_valid_slug admits only digits
    // and capital letters.
    auto url = net::unguarded_url(fmt::format("{}/r/v1/{}", settings.service_base_url, slug));
    if (!url) return orl::make_error(fmt::format("http client: {}", url.message()));
    net::FetchOptions options;
    options.limits.total_timeout = settings.lookup_timeout;
    options.guard_connections = false;
    // A redirect target passes through the same check as the first URL, unlike document fetches,
    // which use net::vet_outbound_url for both.
    options.check_redirect = [](std::string_view target) { return net::unguarded_url(target); };
    auto fetched = net::fetch_body(*url, options);
    if (!fetched) return orl::make_error(fmt::format("slug lookup: {}", fetched.message()));
    if (!net::is_success_status(fetched->status))
        return orl::make_error(fmt::format("slug lookup status {}", net::status_with_reason(fetched->status)));
    auto read = orl::read_json_strict(fetched->body);
    if (auto* failure = std::get_if<orl::JsonReadFailure>(&read))
        return orl::make_error(fmt::format("slug lookup body: {}", json_failure_text(*failure)));
    const Json& reply = std::get<Json>(read);
    // The pointer refers into `reply`, so it must not outlive this function; the URL is copied out
    // at the end. A reply that is not an object, or a member that is not a string, reads as
    // missing.
    const auto text_member = [&reply](const char* key) -> const Json* {
        if (!reply.is_object()) return nullptr;
        auto it = reply.find(key);
        return it != reply.end() && it->is_string() ? &*it : nullptr;
    };
    const Json* document_url = text_member("provisioning_url");
    if (!document_url) return orl::make_error("slug response missing provisioning_url");
    const Json* brand = text_member("brand");
    if (!brand) return orl::make_error("slug response missing brand");
    // Compared before the URL is handed out, so a slug issued for another brand never leads to a
    // document being fetched.
    if (brand->get<std::string>() != kInstallerBrand)
        return orl::make_error(fmt::format("slug brand '{}' does not match installer brand '{}'",
                                           brand->get<std::string>(), kInstallerBrand));
    return SlugReply{document_url->get<std::string>()};
}

}  // namespace

// The length is counted in bytes, which equals characters here since the alphabet is ASCII.
// "AB12CD34" passes; "ab12cd34" and "AB12CD3O" do not.
bool is_valid_slug(std::string_view text) {
    if (text.size() != 8) return false;
    for (char c : text)
        if (kSlugAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

orl::Result<std::filesystem::path> launcher_path() {
    // The AppImage runtime names the file it was started from; the
    // executable itself then lies in a temporary mount.
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return std::filesystem::path(appimage);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return orl::make_error(ec.message());
    return exe;
}

// The token file takes precedence over the launcher's name. Once it has a filled line, that line
// decides: a bad slug there is an error and the launcher is not consulted. A missing or blank file
// falls through to the launcher.
orl::Result<std::optional<BootstrapToken>> read_bootstrap_token(const TokenSources& sources) {
    if (sources.data_dir) {
        const auto path = *sources.data_dir / kBootstrapTokenFile;
        auto content = read_token_file(path);
        if (!content) return content.error();
        if (*content) {
            if (auto line = first_filled_line(**content)) {
                if (!is_valid_slug(*line)) return orl::make_error("bootstrap.token does not contain a valid slug");
                return std::optional<BootstrapToken>(BootstrapToken{*line, path});
            }
        }
    }
    // A launcher path that could not be found matters only at this point, after the token file
    // gave no slug.
    if (!sources.launcher) return orl::make_error(fmt::format("current_exe: {}", sources.launcher.message()));
    if (auto slug = slug_of_launcher(*sources.launcher))
        return std::optional<BootstrapToken>(BootstrapToken{*slug, std::nullopt});
    return std::optional<BootstrapToken>{};
}

BootstrapSettings default_bootstrap_settings() {
    BootstrapSettings settings;
    settings.service_base_url = std::string("https://") + ORLENTIC_PROVISIONING_HOST;
    return settings;
}

void run_bootstrap_provisioning(orl::AppHandle& app, const TokenSources& sources, const BootstrapSettings& settings,
                                database::Database& db, sip::Engine* running, database::SecretBackend& secrets) {
    if (auto config = database::settings::get_value(database::keys::kProvConfig, db); config && *config) {
        LOG_DEBUG(kTaskTarget, "bootstrap: no token, skipping");
        return;
    }
    // The lambda lets each step return early while reporting stays in one place below. An error
    // means failure, an empty optional means no slug was found, and a value means a document was
    // applied.
    auto outcome = [&]() -> orl::Result<std::optional<api::ImportResult>> {
        auto token = read_bootstrap_token(sources);
        if (!token) return token.error();
        if (!*token) return std::optional<api::ImportResult>{};
        auto reply = look_slug_up((*token)->slug, settings);
        if (!reply) return reply.error();
        auto applied = fetch_provisioning_document(reply->provisioning_url, settings.document_fetch, db, running, secrets);
        if (!applied) return applied.error();
        // Reached only after a successful apply. A slug taken from the launcher's name has no file
        // to delete.
        if (const auto& file = (*token)->file) {
            std::error_code ec;
            // With an error code remove does not throw, and for a file already gone it returns
            // false with the code clear, hence the fixed text. A failed removal is only logged,
            // since the document has been applied by then and the outcome stays a success.
            if (!std::filesystem::remove(*file, ec) || ec)
                LOG_WARN(kLogTarget, "bootstrap: failed to remove token file {}: {}", file->string(),
                         ec ? ec.message() : "No such file or directory");
        }
        return std::optional<api::ImportResult>(std::move(*applied));
    }();

    if (!outcome) {
        LOG_WARN(kTaskTarget, "bootstrap failed: {}", outcome.message());
        app.emit("provision:failed", api::OJson(outcome.message()));
        return;
    }
    if (!*outcome) {
        LOG_DEBUG(kTaskTarget, "bootstrap: no token, skipping");
        return;
    }
    const api::ImportResult& result = **outcome;
    LOG_INFO(kTaskTarget, "bootstrap: provisioned {} account(s), {} contact(s)", result.accounts_imported,
             result.contacts_imported);
    app.emit("provision:applied", api::Codec<api::ImportResult>::encode(result));
}

}  // namespace provisioning
