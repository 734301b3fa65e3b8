#pragma once
// The contact list: the `contacts` table's operations, the Contact record
// that carries a contact across the command boundary, and the caller-name
// lookup the engine uses to name the other party of a call.
//
// Every operation holds the database lock for its own run only; none of them
// logs or retries. Like every store operation they take the Database last,
// defaulting to the installed one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "database/database.h"

namespace database {

struct Contact {
    std::string id;
    std::string name;
    std::optional<std::string> extension;  // also the key of the contact's busy lamp
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> department;
    std::optional<std::string> avatar_url;
    std::optional<std::string> speed_dial;
    bool is_provisioned = false;
    bool blf_enabled = false;
    // "local", "csv" or "provisioned"; stored as given.
    std::string source = "local";

    bool operator==(const Contact&) const = default;
};

// Contacts in name order (ASCII letters compared without case). A search
// text, the empty one included, keeps the contacts whose name, extension or
// phone contains it; it is not escaped, so "%" and "_" act as LIKE
// wildcards. limit and offset go to SQLite unchanged: a negative limit
// means no limit. The first unreadable row fails the whole list.
orl::Result<std::vector<Contact>> list_contacts(const std::optional<std::string>& search, std::int64_t limit,
                                                std::int64_t offset, Database& db);

// Every contact in name order, without any row cap (exports, configuration
// export).
orl::Result<std::vector<Contact>> list_all_contacts(Database& db);

// The stored contact with exactly this id, or none.
orl::Result<std::optional<Contact>> find_contact(std::string_view id, Database& db);

// Inserts the contact, or updates the row with its id. An update changes
// name, extension, phone, email, department, avatar URL, speed dial and the
// busy-lamp flag; isProvisioned and source keep the values of the row's first
// write, so a contact's origin never changes. updated_at is set to now.
orl::Status upsert_contact(const Contact& contact, Database& db);

// Writes the contacts as upsert_contact does, all in one transaction, each
// in a savepoint of its own: a contact the database refuses is left out
// alone and the others are stored. Answers how many were stored, 0 when the
// transaction could not be committed. Holds the lock for the whole run.
std::int64_t upsert_contacts(const std::vector<Contact>& contacts, Database& db);

// An id without a row succeeds.
orl::Status delete_contact(std::string_view id, Database& db);

// The contacts whose busy lamp is on and whose extension is not empty, in
// the order the database returns them (no sort, no cap).
orl::Result<std::vector<Contact>> list_blf_contacts(Database& db);

// The name of the contact a number belongs to, or none. Only the ASCII
// digits of the number count ("sip:+55 (11) 4000-1234" is 551140001234);
// without any digit the database is not read. The first contact whose phone
// or extension digits equal the number's wins; otherwise, for numbers of at
// least 4 digits, the first whose phone or extension digits (at least 4 of
// them) end with the number's digits or form the end of them. Never fails:
// an unreadable row is skipped, a failed query answers none.
std::optional<std::string> contact_name_index(std::string_view number, Database& db);

// contact_name_index for each number, in their order, from one read of the
// contacts: a list of history rows is named in one query, not one per row.
std::vector<std::optional<std::string>> contact_names_index(const std::vector<std::string>& numbers, Database& db);

// The ASCII digits 0-9 of a text, in their order.
std::string digits_only(std::string_view text);

}  // namespace database
