#include "provisioning/apply.h"

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/log.h"
#include "common/strict_json.h"
#include "database/account_operations.h"
#include "database/accounts.h"
#include "database/contacts.h"
#include "database/settings.h"
#include "database/white_space.h"
#include "provisioning/admin_password.h"
#include "provisioning/document.h"
#include "sip/calls.h"
#include "sip/settings_writer.h"
#include "database/settings_table.h"

namespace provisioning {
namespace {

// The rows go first: while busy-lamp entries refer to them the store
// refuses, and then the passwords of the accounts that stay must stay too.
orl::Status remove_stored_accounts(database::Database& db, database::SecretBackend& secrets) {
    auto ids = database::list_account_ids(db);
    if (!ids) return ids.error();
    if (auto deleted = database::delete_all_accounts(db); !deleted) return deleted;
    for (const auto& id : *ids) {
        // Such an id names one of the program's own secrets, not a password.
        if (database::is_reserved_account_id(id)) continue;
        if (auto entry = database::CredentialEntry::open(id, secrets)) (void)entry->delete_credential();
    }
    return {};
}

// An account whose texts hold a line break would be stored and then refused
// at every registration (or, shown or logged, start a line of its own): the
// document is refused instead, naming the account, before anything is written.
orl::Status check_account_texts(const Json& accounts) {
    for (std::size_t index = 0; index < accounts.size(); ++index) {
        auto item = read_account_item(accounts[index], index);
        const auto* account = std::get_if<AccountItem>(&item);
        if (!account) continue;
        const database::AccountRow& row = account->row;
        const std::pair<const char*, const std::string*> texts[] = {
            {"id", &row.id},
            {"sip_user", &row.sip_user},
            {"sip_domain", &row.sip_domain},
            {"auth_user", row.auth_user ? &*row.auth_user : nullptr},
            {"outbound_proxy", row.outbound_proxy ? &*row.outbound_proxy : nullptr},
            {"transport", &row.transport},
            {"display_name", &row.display_name},  // last: by default it is the user
        };
        for (const auto& [field, text] : texts) {
            if (!text || text->find_first_of("\r\n") == std::string::npos) continue;
            const Json* id = orl::json_member(accounts[index], "id");
            const std::string name = id && id->is_string() ? id->dump() : fmt::format("at index {}", index);
            return orl::make_error(fmt::format("provisioning: account {} has a line break in {}", name, field));
        }
    }
    return {};
}

orl::Result<std::uint64_t> write_accounts(const Json& accounts, database::Database& db,
                                          database::SecretBackend& secrets) {
    std::uint64_t written = 0;
    for (std::size_t index = 0; index < accounts.size(); ++index) {
        auto item = read_account_item(accounts[index], index);
        if (const auto* skip = std::get_if<AccountSkip>(&item)) {
            if (*skip == AccountSkip::MissingUserOrDomain)
                LOG_WARN(kLogTarget, "provisioning: skipping account without sip_user/sip_domain");
            else
                LOG_WARN(kLogTarget, "provisioning: skipping account with reserved id '{}'",
                         accounts[index]["id"].get<std::string>());
            continue;
        }
        const auto& account = std::get<AccountItem>(item);
        if (auto upserted = database::upsert_account(account.row, db); !upserted) return upserted.error();
        ++written;
        if (account.sip_password && !account.sip_password->empty()) {
            if (auto stored = database::store_account_password(account.row.id, *account.sip_password, secrets);
                !stored)
                return stored.error();
        }
    }
    return written;
}

std::uint64_t write_contacts(const Json& contacts, database::Database& db) {
    std::uint64_t written = 0;
    for (const Json& item : contacts) {
        auto contact = read_contact_item(item);
        if (!contact) continue;
        if (database::upsert_contact(*contact, db)) ++written;
    }
    return written;
}

// nlohmann's object keeps its members in byte order of their keys. Answers
// the keys whose value was not stored although it is of a type that pins.
std::vector<std::string> write_managed_settings(const Json& settings, database::Database& db, sip::Engine* running) {
    std::vector<sip::SettingWrite> writes;
    for (const auto& [key, value] : settings.items()) writes.push_back({key, managed_setting_text(value)});
    // The same steps as any other writer's, each end of a range checked
    // against what the document leaves at the other, and the running engine told.
    const auto written = sip::write_settings(writes, sip::SettingOrigin::Provisioning, db, running);
    std::vector<std::string> unpinned;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (written[i]) continue;
        const std::string& key = writes[i].key;
        const sip::SettingRefusal& refusal = written[i].error();
        switch (refusal.kind) {
            case sip::SettingRefusal::Kind::Reserved:
                LOG_WARN(kLogTarget, "provisioning: managed_settings ignored reserved key '{}'", key);
                break;
            case sip::SettingRefusal::Kind::NoText:
                LOG_WARN(kLogTarget, "provisioning: managed_settings value for '{}' has unsupported type", key);
                break;
            case sip::SettingRefusal::Kind::Check:
                LOG_WARN(kLogTarget, "provisioning: managed_settings value for '{}' refused: {}", key, refusal.text);
                unpinned.push_back(key);
                break;
            case sip::SettingRefusal::Kind::Store:
                LOG_WARN(kLogTarget, "provisioning: managed_settings write for '{}' failed: {}", key, refusal.text);
                unpinned.push_back(key);
                break;
            case sip::SettingRefusal::Kind::Managed:  // not asked of a document's own keys
                break;
        }
    }
    return unpinned;
}

// Held for a whole apply: two applies whose steps interleave would leave
// the accounts of both documents, each answering that it stored its own.
// A second is refused rather than kept waiting, as the file import runs on
// the thread that draws the window and an apply of a long document takes
// as long as the store needs to write its passwords.
std::mutex& apply_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

orl::Result<api::ImportResult> apply_provisioning(const Json& document, const std::string& source,
                                                  std::optional<std::string> url, database::Database& db,
                                                  sip::Engine* running, database::SecretBackend& secrets) {
    std::unique_lock applying(apply_lock(), std::try_to_lock);
    if (!applying.owns_lock()) return orl::make_error(kApplyRunningText);
    if (!is_supported_version(document))
        return orl::make_error(fmt::format("unsupported provisioning version: {}", version_text(document)));

    const Json* managed_value = orl::json_member(document, "managed");
    const bool managed = managed_value && managed_value->is_boolean() && managed_value->get<bool>();

    std::optional<std::string> admin_form;
    if (const Json* password = orl::json_member(document, "admin_password");
        password && password->is_string() && !database::trim_white_space(password->get<std::string>()).empty()) {
        auto form = hash_admin_password(password->get<std::string>());
        if (!form) return form.error();
        admin_form = std::move(*form);
    }

    api::ImportResult result;
    result.managed = managed;
    if (const Json* features = orl::json_member(document, "features")) result.features = *features;
    const auto sync_interval = read_sync_interval(document);

    if (const Json* accounts = orl::json_member(document, "accounts"); accounts && accounts->is_array()) {
        if (auto checked = check_account_texts(*accounts); !checked) return checked.error();
        if (auto removed = remove_stored_accounts(db, secrets); !removed) return removed.error();
        auto written = write_accounts(*accounts, db, secrets);
        if (!written) return written.error();
        result.accounts_imported = *written;
    }
    if (const Json* contacts = orl::json_member(document, "contacts"); contacts && contacts->is_array())
        result.contacts_imported = write_contacts(*contacts, db);

    Json stored_document = without_secrets(document);
    if (auto stored = database::settings::set_value(database::keys::kProvConfig, stored_document.dump(), db); !stored)
        return stored.error();
    if (auto stored = database::settings::set_value(database::keys::kProvManaged, managed ? "true" : "false", db); !stored)
        return stored.error();
    if (const Json* settings = orl::json_member(document, "managed_settings"); settings && settings->is_object()) {
        // The document pins before its values are written, so that no other
        // writer comes between; a value it could not store is then let go
        // again, or it would stay pinned to what the document did not set
        // and nobody could mend it.
        const auto unpinned = write_managed_settings(*settings, db, running);
        if (!unpinned.empty()) {
            for (const std::string& key : unpinned) stored_document["managed_settings"].erase(key);
            if (auto stored = database::settings::set_value(database::keys::kProvConfig, stored_document.dump(), db);
                !stored)
                return stored.error();
        }
    }

    auto url_written = url ? database::settings::set_value(database::keys::kProvUrl, *url, db)
                           : database::settings::delete_value(database::keys::kProvUrl, db);
    if (!url_written) return url_written.error();

    if (admin_form) {
        if (auto stored = store_admin_hash(*admin_form, secrets); !stored) return stored.error();
        (void)database::settings::delete_value(kLegacyAdminHashKey, db);
    } else {
        clear_admin_hash(db, secrets);
    }

    if (sync_interval) {
        if (auto stored = database::settings::set_value(database::keys::kProvSyncIntervalMinutes, std::to_string(*sync_interval), db);
            !stored)
            return stored.error();
    }
    if (auto stored = database::settings::set_value(database::keys::kProvLastSyncAt, sip::epoch_seconds_text(), db); !stored)
        return stored.error();

    LOG_INFO(kLogTarget, "provisioning applied: source={}, accounts={}, contacts={}, managed={}", source,
             result.accounts_imported, result.contacts_imported, managed);
    result.source = source;
    result.url = std::move(url);
    return result;
}

}  // namespace provisioning
