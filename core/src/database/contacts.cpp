#include "database/contacts.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "database/number_match.h"
#include "database/row_rule.h"
#include "database/statement.h"

namespace database {
namespace {

constexpr const char* kContactColumns =
    "SELECT id, name, extension, phone, email, department, avatar_url, speed_dial, is_provisioned, blf_enabled, "
    "source\n"
    "         ";

Contact read_contact(RowReader& row) {
    Contact contact;
    contact.id = row.text(0);
    contact.name = row.text(1);
    contact.extension = row.optional_text(2);
    contact.phone = row.optional_text(3);
    contact.email = row.optional_text(4);
    contact.department = row.optional_text(5);
    contact.avatar_url = row.optional_text(6);
    contact.speed_dial = row.optional_text(7);
    contact.is_provisioned = row.boolean(8);
    contact.blf_enabled = row.boolean(9);
    contact.source = row.text(10);
    return contact;
}

orl::Result<std::vector<Contact>> query_contacts(const Connection& connection, const std::string& sql,
                                                 const std::function<void(Statement&)>& bind) {
    auto statement = Statement::prepare_kept(connection, sql);
    if (!statement) return statement.error();
    bind(*statement);
    return collect_rows<Contact>(*statement, read_contact);
}

}  // namespace

orl::Result<std::vector<Contact>> list_contacts(const std::optional<std::string>& search, std::int64_t limit,
                                                std::int64_t offset, Database& db) {
    std::string sql = std::string(kContactColumns) + "FROM contacts WHERE 1=1";
    if (search) sql += " AND (name LIKE ? OR extension LIKE ? OR phone LIKE ?)";
    sql += " ORDER BY name COLLATE NOCASE ASC LIMIT ? OFFSET ?";
    return db.locked([&](const Connection& connection) {
        return query_contacts(connection, sql, [&](Statement& statement) {
            int position = 1;
            if (search) {
                const std::string pattern = "%" + *search + "%";
                for (int i = 0; i < 3; ++i) statement.bind_text(position++, pattern);
            }
            statement.bind_int64(position++, limit);
            statement.bind_int64(position, offset);
        });
    });
}

orl::Result<std::vector<Contact>> list_all_contacts(Database& db) { return list_contacts(std::nullopt, -1, 0, db); }

orl::Result<std::optional<Contact>> find_contact(std::string_view id, Database& db) {
    const std::string sql = std::string(kContactColumns) + "FROM contacts WHERE id = ?1";
    auto found = db.locked([&](const Connection& connection) {
        return query_contacts(connection, sql, [&](Statement& statement) { statement.bind_text(1, id); });
    });
    if (!found) return found.error();
    if (found->empty()) return std::optional<Contact>();
    return std::optional<Contact>(std::move(found->front()));
}

namespace {

constexpr std::string_view kWriteContact =
    "INSERT INTO contacts (id, name, extension, phone, email, department, avatar_url, speed_dial, "
    "is_provisioned, blf_enabled, source, updated_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, datetime('now'))\n"
    "         ON CONFLICT(id) DO UPDATE SET\n"
    "           name=excluded.name, extension=excluded.extension, phone=excluded.phone,\n"
    "           email=excluded.email, department=excluded.department, avatar_url=excluded.avatar_url,\n"
    "           speed_dial=excluded.speed_dial, blf_enabled=excluded.blf_enabled, "
    "updated_at=datetime('now')";

void bind_contact(Statement& statement, const Contact& contact) {
    statement.bind_text(1, contact.id)
        .bind_text(2, contact.name)
        .bind_optional_text(3, contact.extension)
        .bind_optional_text(4, contact.phone)
        .bind_optional_text(5, contact.email)
        .bind_optional_text(6, contact.department)
        .bind_optional_text(7, contact.avatar_url)
        .bind_optional_text(8, contact.speed_dial)
        .bind_bool(9, contact.is_provisioned)
        .bind_bool(10, contact.blf_enabled)
        .bind_text(11, contact.source);
}

orl::Status write_contact(const Connection& connection, const Contact& contact) {
    return run_kept_statement(connection, kWriteContact,
                              [&](Statement& statement) { bind_contact(statement, contact); });
}

// Writes the contacts of one import through one statement, reset between
// rows, rather than taking it from the connection's cache for every row.
class ContactWriter {
public:
    explicit ContactWriter(const Connection& connection) : connection_(connection) { take(); }

    bool write(const Contact& contact) {
        if (!statement_) return static_cast<bool>(write_contact(connection_, contact));
        bind_contact(*statement_, contact);
        const bool written = static_cast<bool>(statement_->run());
        sqlite3_reset(statement_->handle());
        // A refused bind stays with the statement: the next row gets a fresh one.
        if (!written) take();
        return written;
    }

private:
    void take() {
        statement_.reset();
        if (auto taken = Statement::prepare_kept(connection_, kWriteContact)) statement_.emplace(std::move(*taken));
    }

    const Connection& connection_;
    std::optional<Statement> statement_;
};

// One contact inside the open transaction, in a savepoint of its own so that
// a refused contact leaves no trace and takes nothing else with it.
bool write_contact_alone(const Connection& connection, ContactWriter& writer, const Contact& contact) {
    if (!run_kept_statement(connection, "SAVEPOINT contact_line")) return false;
    const bool written = writer.write(contact);
    if (!written) (void)run_kept_statement(connection, "ROLLBACK TO contact_line");
    (void)run_kept_statement(connection, "RELEASE contact_line");
    return written;
}

}  // namespace

orl::Status upsert_contact(const Contact& contact, Database& db) {
    return db.locked([&](const Connection& connection) { return write_contact(connection, contact); });
}

std::int64_t upsert_contacts(const std::vector<Contact>& contacts, Database& db) {
    if (contacts.empty()) return 0;
    // Contacts go in batches, each in a savepoint; a batch where one fails
    // is rolled back and written again one contact per savepoint, so that
    // the refused contact is dropped alone. Most files then cost two
    // savepoint statements per batch rather than per contact.
    constexpr std::size_t kBatch = 64;
    return db.locked([&](const Connection& connection) -> std::int64_t {
        // IMMEDIATE: a file that another process holds for writing refuses
        // the import here, after the busy time-out, not half-way through it.
        if (!run_kept_statement(connection, "BEGIN IMMEDIATE")) return 0;
        std::int64_t stored = 0;
        // Some failures (a full disk, an I/O error) end the whole
        // transaction, and the contacts written in it with it; the count
        // starts again with a new one.
        const auto transaction_open = [&] {
            if (sqlite3_get_autocommit(connection) == 0) return true;
            stored = 0;
            return static_cast<bool>(run_kept_statement(connection, "BEGIN IMMEDIATE"));
        };
        ContactWriter writer(connection);
        std::size_t next = 0;
        while (next < contacts.size()) {
            if (!transaction_open()) return 0;
            const std::size_t first = next;
            const std::size_t end = std::min(contacts.size(), first + kBatch);
            std::size_t failed = end;
            if (run_kept_statement(connection, "SAVEPOINT contact_batch")) {
                for (std::size_t i = first; i < end && failed == end; ++i)
                    if (!writer.write(contacts[i])) failed = i;
                if (failed == end) {
                    (void)run_kept_statement(connection, "RELEASE contact_batch");
                    stored += static_cast<std::int64_t>(end - first);
                    next = end;
                    continue;
                }
                if (sqlite3_get_autocommit(connection) != 0) {
                    // The batch went with the transaction: go on after the culprit.
                    next = failed + 1;
                    continue;
                }
                (void)run_kept_statement(connection, "ROLLBACK TO contact_batch");
                (void)run_kept_statement(connection, "RELEASE contact_batch");
            }
            for (std::size_t i = first; i < end; ++i) {
                if (!transaction_open()) return 0;
                if (write_contact_alone(connection, writer, contacts[i])) ++stored;
            }
            next = end;
        }
        if (sqlite3_get_autocommit(connection) != 0) return 0;
        if (run_kept_statement(connection, "COMMIT")) return stored;
        (void)exec_batch(connection, "ROLLBACK");
        return 0;
    });
}

orl::Status delete_contact(std::string_view id, Database& db) {
    return db.locked([&](sqlite3* connection) {
        return run_statement(connection, "DELETE FROM contacts WHERE id = ?1",
                             [&](Statement& statement) { statement.bind_text(1, id); });
    });
}

orl::Result<std::vector<Contact>> list_blf_contacts(Database& db) {
    const std::string sql = std::string(kContactColumns) +
                            "FROM contacts WHERE blf_enabled = 1 AND extension IS NOT NULL AND extension != ''";
    return db.locked([&](const Connection& connection) { return query_contacts(connection, sql, [](Statement&) {}); });
}

std::string digits_only(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits.push_back(c);
    return digits;
}

namespace {

std::string_view column_view(sqlite3_stmt* statement, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    const int size = sqlite3_column_bytes(statement, index);
    return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

// What the rows have shown so far for one wanted number: the first exact
// match ends its search; the first suffix match is kept until one comes.
struct NameSearch {
    std::string wanted;
    std::optional<std::string> exact;
    std::optional<std::string> suffix;
    bool done() const { return wanted.empty() || exact.has_value(); }
};

// One pass over the contacts, in the database's order. SQLite hands back
// only the rows whose phone or extension matches one of the numbers (a
// caller is named before the call is offered, and handing every row of a
// large directory across costs more than comparing it); a name is copied
// only when it is a match. An unreadable row is skipped: unlike the lists,
// one bad row must not hide every other contact from caller naming. False
// when the query fails.
bool search_names(Database& db, std::vector<NameSearch>& searches) {
    std::string wanted;
    std::size_t open = 0;
    for (const auto& search : searches) {
        if (search.done()) continue;
        ++open;
        if (!wanted.empty()) wanted.push_back(',');
        wanted += search.wanted;
    }
    return db.locked([&](const Connection& connection) {
        auto statement = Statement::prepare_kept(
            connection,
            "SELECT name, phone, extension FROM contacts WHERE (phone IS NOT NULL OR extension IS NOT NULL) "
            "AND number_matches(phone, extension, ?1)");
        if (!statement) return false;
        statement->bind_text(1, wanted);
        sqlite3_stmt* row = statement->handle();
        while (open > 0) {
            auto has_row = statement->step();
            if (!has_row) return false;
            if (!*has_row) break;
            if (sqlite3_column_type(row, 0) != SQLITE_TEXT) continue;
            const std::string_view phone = column_view(row, 1);
            const std::string_view extension = column_view(row, 2);
            for (auto& search : searches) {
                if (search.done()) continue;
                const NumberMatch by_phone = match_number(phone, search.wanted);
                const NumberMatch by_extension = match_number(extension, search.wanted);
                if (by_phone == NumberMatch::Exact || by_extension == NumberMatch::Exact) {
                    search.exact = std::string(column_view(row, 0));
                    --open;
                } else if (!search.suffix && (by_phone == NumberMatch::Suffix || by_extension == NumberMatch::Suffix)) {
                    search.suffix = std::string(column_view(row, 0));
                }
            }
        }
        return true;
    });
}

}  // namespace

std::optional<std::string> contact_name_index(std::string_view number, Database& db) {
    return contact_names_index({std::string(number)}, db).front();
}

std::vector<std::optional<std::string>> contact_names_index(const std::vector<std::string>& numbers, Database& db) {
    std::vector<std::optional<std::string>> names(numbers.size());
    std::vector<NameSearch> searches(numbers.size());
    bool any_digits = false;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        searches[i].wanted = digits_only(numbers[i]);
        any_digits = any_digits || !searches[i].wanted.empty();
    }
    if (!any_digits) return names;

    if (!search_names(db, searches)) return names;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        names[i] = searches[i].exact ? std::move(searches[i].exact) : std::move(searches[i].suffix);
    return names;
}

}  // namespace database
