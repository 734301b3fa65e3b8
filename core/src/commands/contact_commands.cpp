#include "commands/contact_commands.h"

#include <algorithm>
#include <utility>

#include "api/store_records.h"
#include "commands/registry.h"
#include "database/database.h"
#include "common/uuid.h"
#include "database/exchange_formats.h"
#include "common/log.h"

namespace commands {
namespace {

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

void subscribe_with_warning(sip::BlfSubscriptions& lamps, const std::optional<std::string>& account_id,
                            const std::string& extension) {
    if (!account_id) return;
    if (auto status = lamps.subscribe_blf(*account_id, extension); !status)
        LOG_WARN(kContactsLogTarget, "BLF subscribe for {} failed: {}", extension, status.message());
}

}  // namespace

orl::Status save_contact(const database::Contact& contact, const std::optional<std::string>& account_id,
                         sip::BlfSubscriptions& lamps, database::Database& db) {
    // Looked up by id, however long the list: a contact missed here would
    // keep a stale lamp or get a second one. A failed lookup counts as new.
    std::optional<database::Contact> stored;
    if (auto found = database::find_contact(contact.id, db); found) stored = std::move(*found);

    if (auto written = database::upsert_contact(contact, db); !written) return written;

    const bool was_on = stored && stored->blf_enabled;
    // A contact without an extension can have no lamp, whatever its flag.
    const bool is_on = contact.blf_enabled && has_text(contact.extension);
    const std::optional<std::string> previous = stored ? stored->extension : std::nullopt;

    if (was_on && !is_on) {
        if (previous) {
            if (auto status = lamps.unsubscribe_blf(*previous); !status)
                LOG_WARN(kContactsLogTarget, "BLF unsubscribe for {} failed: {}", *previous, status.message());
        }
    } else if (!was_on && is_on) {
        subscribe_with_warning(lamps, account_id, *contact.extension);
    } else if (was_on && is_on && previous != contact.extension) {
        // The old lamp may already be gone (the engine restarted); that is
        // no reason to keep the new one from being subscribed.
        if (previous) (void)lamps.unsubscribe_blf(*previous);
        subscribe_with_warning(lamps, account_id, *contact.extension);
    }
    return {};
}

orl::Status delete_contact(std::string_view id, sip::BlfSubscriptions& lamps, database::Database& db) {
    auto found = database::find_contact(id, db);
    if (found && *found && (*found)->blf_enabled && (*found)->extension)
        (void)lamps.unsubscribe_blf(*(*found)->extension);
    return database::delete_contact(id, db);
}

orl::Status resubscribe_contact_blfs(const std::string& default_account_id, sip::BlfSubscriptions& lamps,
                                     database::Database& db) {
    auto contacts = database::list_blf_contacts(db);
    if (!contacts) return contacts.error();
    for (const auto& contact : *contacts) {
        const std::string& extension = *contact.extension;
        if (auto status = lamps.subscribe_blf(default_account_id, extension); !status)
            LOG_WARN(kContactsLogTarget, "BLF re-subscribe for {} failed: {}", extension, status.message());
    }
    return {};
}

orl::Result<std::string> export_contacts_csv(database::Database& db) {
    auto contacts = database::list_all_contacts(db);
    if (!contacts) return contacts.error();
    return database::contacts_csv(*contacts);
}

orl::Result<std::string> export_contacts_vcard(database::Database& db) {
    auto contacts = database::list_all_contacts(db);
    if (!contacts) return contacts.error();
    return database::contacts_vcard(*contacts);
}

std::int64_t import_contacts_csv(std::string_view csv_data, database::Database& db) {
    std::vector<database::Contact> contacts;
    contacts.reserve(static_cast<std::size_t>(std::count(csv_data.begin(), csv_data.end(), '\n')));
    // The first record is the header, whatever it holds.
    bool header = true;
    database::for_each_csv_record(csv_data, [&](const database::CsvRecord& record) {
        if (std::exchange(header, false)) return;
        if (auto contact = database::contact_from_csv_record(record)) contacts.push_back(std::move(*contact));
    });
    std::vector<std::string> ids = orl::new_uuids_v4(contacts.size());
    for (std::size_t i = 0; i < contacts.size(); ++i) contacts[i].id = std::move(ids[i]);
    // One transaction for the file; a row the database refuses is still
    // dropped alone.
    return database::upsert_contacts(contacts, db);
}

void register_contact_commands(api::CommandSurface& surface) {
    surface.add_sync("get_contacts", {"search", "limit", "offset"},
                     [](std::optional<std::string> search, std::optional<std::int64_t> limit,
                        std::optional<std::int64_t> offset) {
                         return database::list_contacts(search, limit.value_or(200), offset.value_or(0), database::instance());
                     });
    surface.add_sync("get_contact_names", {"numbers"},
                     [](std::vector<std::string> numbers) -> orl::Result<std::vector<std::optional<std::string>>> {
        return database::contact_names_index(numbers, database::instance());
    });
    surface.add_sync("save_contact", {"contact", "accountId"},
                     [](database::Contact contact, std::optional<std::string> account_id) {
                         return save_contact(contact, account_id, *sip::blf_subscriptions(), database::instance());
                     });
    surface.add_sync("delete_contact", {"id"},
                     [](std::string id) { return delete_contact(id, *sip::blf_subscriptions(), database::instance()); });
    surface.add_sync("resubscribe_contact_blfs", {"defaultAccountId"}, [](std::string default_account_id) {
        return resubscribe_contact_blfs(default_account_id, *sip::blf_subscriptions(), database::instance());
    });
    surface.add_sync("export_contacts_csv", {}, []() { return export_contacts_csv(database::instance()); });
    surface.add_sync("export_contacts_vcard", {}, []() { return export_contacts_vcard(database::instance()); });
    surface.add_sync("import_contacts_csv", {"csvData"}, [](std::string csv_data) -> orl::Result<std::int64_t> {
        return import_contacts_csv(csv_data, database::instance());
    });
}

}  // namespace commands
