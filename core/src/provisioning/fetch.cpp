/*
 * Brings a document in from a URL or from given text and passes it to apply_provisioning. Both
 * ways share one strict parser, and nothing is applied until the whole text has been read, so a
 * failed download or a syntax error leaves the store as it was. A sync is a fetch from the stored
 * URL.
 */
#include "provisioning/fetch.h"

#include <fmt/format.h>

#include "common/log.h"
#include "database/settings.h"
#include "net/http_post.h"
#include "provisioning/apply.h"
#include "provisioning/document.h"
#include "database/settings_table.h"

namespace provisioning {
namespace {

using Json = nlohmann::json;

orl::Result<Json> parse_document(std::string_view text) {
    auto read = orl::read_json_strict(text);
    if (auto* failure = std::get_if<orl::JsonReadFailure>(&read))
        return orl::make_error(fmt::format("json parse: {}", json_failure_text(*failure)));
    return std::move(std::get<Json>(read));
}

}  // namespace

// Cuts the quoted token off because it is a piece of the document, possibly a password, and these
// texts travel on into logs and events. A duplicate key gets a fixed text in place of the parser's
// message.
std::string json_failure_text(const orl::JsonReadFailure& failure) {
    // The parser ends its message with the last token it read, quoted.
    std::string text = failure.message;
    if (auto at = text.find("; last read:"); at != std::string::npos) text.erase(at);
    if (failure.kind == orl::JsonReadFailure::Kind::DuplicateKey) return "duplicate key in object";
    return text;
}

orl::Result<Json> fetch_json(std::string_view url, const FetchSettings& settings) {
    // Vetted before any connection is made, and the vetted result, not the raw text, is what gets
    // fetched.
    auto vetted = net::vet_outbound_url(url, settings.resolve);
    if (!vetted) return vetted.error();
    // Allowed for servers on the local network; the log says so.
    if (vetted->url.scheme == "http")
        LOG_WARN(kLogTarget, "provisioning: fetching {} over plain http", net::url_for_log(vetted->url.href()));

    net::FetchOptions options;
    options.limits = settings.limits;
    // Each redirect target is vetted like the first URL; otherwise an accepted address could
    // forward to one that would be refused. The captured settings outlive the fetch, which ends
    // within this function.
    options.check_redirect = [&settings](std::string_view target) {
        return net::vet_outbound_url(target, settings.resolve);
    };
    auto fetched = net::fetch_body(*vetted, options);
    if (!fetched) return orl::make_error(fmt::format("fetch failed: {}", fetched.message()));
    // A gateway's error page applied as a document would drop the managed
    // configuration and its admin password: only a success counts.
    if (!net::is_success_status(fetched->status))
        return orl::make_error(fmt::format("fetch failed: HTTP status {}", fetched->status));
    return parse_document(fetched->body);
}

orl::Result<api::ImportResult> fetch_provisioning_document(const std::string& url, const FetchSettings& settings,
                                                           database::Database& db, sip::Engine* running,
                                                           database::SecretBackend& secrets) {
    auto document = fetch_json(url, settings);
    if (!document) return document.error();
    // The URL passed on is the one asked for, not a redirect's target, so a later sync starts from
    // the same address.
    return apply_provisioning(*document, "url", url, db, running, secrets);
}

orl::Result<api::ImportResult> import_content(std::string_view content, database::Database& db,
                                              sip::Engine* running, database::SecretBackend& secrets) {
    auto document = parse_document(content);
    if (!document) return document.error();
    // Without a URL the apply deletes the stored one, so after a file import sync_provisioning has
    // nothing to fetch until a URL is set again.
    return apply_provisioning(*document, "file", std::nullopt, db, running, secrets);
}

// A store that cannot be read and a URL that was never set give different errors. A successful
// sync stores the same URL again through the apply.
orl::Result<api::ImportResult> sync_provisioning(const FetchSettings& settings, database::Database& db,
                                                 sip::Engine* running, database::SecretBackend& secrets) {
    auto url = database::settings::get_value(database::keys::kProvUrl, db);
    if (!url) return url.error();
    if (!*url) return orl::make_error("no provisioning url configured");
    return fetch_provisioning_document(**url, settings, db, running, secrets);
}

}  // namespace provisioning
