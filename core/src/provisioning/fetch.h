#pragma once
// Provisioning documents fetched from a URL or given as text, and the
// download of JSON that the document and contact-list fetches share: the
// outbound-URL guard on the URL and on every redirect, connections pinned to
// the addresses the guard checked, a 2xx answer, a bounded body, one JSON
// value.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/provisioning_records.h"
#include "common/result.h"
#include "common/strict_json.h"
#include "database/credential_store.h"
#include "database/database.h"
#include "net/address_guard.h"
#include "net/http_fetch.h"
#include "sip/engine.h"

namespace provisioning {

struct FetchSettings {
    net::FetchLimits limits;
    net::Resolver resolve = net::resolve_with_system;
};

// The reader's description of why a text is not JSON, without the text
// itself: a document carries passwords, and its words must reach neither
// the log nor the user interface.
std::string json_failure_text(const orl::JsonReadFailure& failure);

// The guard's texts unchanged, "fetch failed: {}" (the request did not
// complete, or answered outside 2xx with "HTTP status {code}"), "json
// parse: {}".
orl::Result<nlohmann::json> fetch_json(std::string_view url, const FetchSettings& settings = {});

// Fetches the document and applies it with the source "url" and the URL
// text exactly as given. `running`, as for apply_provisioning.
orl::Result<api::ImportResult> fetch_provisioning_document(
    const std::string& url, const FetchSettings& settings, database::Database& db, sip::Engine* running,
    database::SecretBackend& secrets = database::platform_secret_backend());

// Applies the text with the source "file" and no URL (which ends syncing).
orl::Result<api::ImportResult> import_content(std::string_view content,
                                              database::Database& db, sip::Engine* running,
                                              database::SecretBackend& secrets = database::platform_secret_backend());

// Fetches `prov.url` again: "no provisioning url configured" without one.
orl::Result<api::ImportResult> sync_provisioning(const FetchSettings& settings,
                                                 database::Database& db, sip::Engine* running,
                                                 database::SecretBackend& secrets = database::platform_secret_backend());

}  // namespace provisioning
