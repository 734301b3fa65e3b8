#pragma once
// The contact commands: the list, saving and deleting contacts while keeping
// their busy lamps in step with the engine, the lamps' re-subscription after
// start-up, and the CSV and vCard exchange. Each takes the busy lamps and the
// database it works on, so that the registered commands pass the installed
// ones and tests their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sip/blf_upkeep.h"
#include "common/result.h"
#include "database/contacts.h"

namespace commands {

inline constexpr const char* kContactsLogTarget = "dorvani_lib::commands::contacts";

// Writes the contact, then moves its lamp: the stored row (found by its id)
// tells whether a lamp was on and for which extension. A lamp that is no
// longer wanted (flag off, or extension changed or cleared) is dropped; a
// newly wanted one is subscribed on `account_id` when one is given. Failed
// lamp calls are logged, never the command's error.
orl::Status save_contact(const database::Contact& contact, const std::optional<std::string>& account_id,
                         sip::BlfSubscriptions& lamps, database::Database& db);

// Drops the stored contact's lamp when it had one, then deletes the row.
orl::Status delete_contact(std::string_view id, sip::BlfSubscriptions& lamps, database::Database& db);

// Subscribes the lamp of every contact with the lamp on and an extension,
// on the given account; a failed subscription is logged and skipped.
orl::Status resubscribe_contact_blfs(const std::string& default_account_id, sip::BlfSubscriptions& lamps,
                                     database::Database& db);

// Every contact, name order, as the contacts CSV or as vCard 3.0.
orl::Result<std::string> export_contacts_csv(database::Database& db);
orl::Result<std::string> export_contacts_vcard(database::Database& db);

// Stores one new contact (new id, source "csv") per data record after the
// header line; records without a name and rows the database refuses are
// skipped. Answers how many were stored.
std::int64_t import_contacts_csv(std::string_view csv_data, database::Database& db);

}  // namespace commands

