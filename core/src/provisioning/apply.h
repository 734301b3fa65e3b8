#pragma once
// Applying a provisioning document: it replaces the accounts (passwords into
// the credential store), upserts contacts, writes and pins managed settings,
// stores itself (without secrets) as `prov.config`, and sets the managed
// flag, the URL, the admin password and the sync times.
//
// Not one transaction: each store operation stands alone, and a step that
// fails leaves the earlier steps' writes in place. Of the SIP engine it only
// hands the managed settings to the running one (through the settings
// writer); the user interface registers the new accounts.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/provisioning_records.h"
#include "common/result.h"
#include "database/credential_store.h"
#include "database/database.h"
#include "sip/engine.h"

namespace provisioning {

// What an apply answers while another one runs: one document at a time is
// applied, so that the stored accounts are always a single document's.
inline constexpr const char* kApplyRunningText =
    "provisioning: another document is being applied, try again when it is done";

// `source` is "url" or "file"; a URL is stored as `prov.url`, none deletes it.
// The managed settings take effect on `running` while its stack is up; with
// none they wait for its start, which reads them from the store.
orl::Result<api::ImportResult> apply_provisioning(const nlohmann::json& document, const std::string& source,
                                                  std::optional<std::string> url,
                                                  database::Database& db, sip::Engine* running,
                                                  database::SecretBackend& secrets = database::platform_secret_backend());

}  // namespace provisioning
