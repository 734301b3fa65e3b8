/*
 * Answers the call-history commands by handing them to the store. Deleting by age first turns the
 * caller's text into a number, and only then runs one guarded DELETE, so bad input never reaches
 * the table. The CSV export reads through the same listing as the paged command, but without a
 * page limit. The registered lambdas pass the process's database; the functions beneath take it as
 * a parameter.
 */
#include "commands/history_commands.h"

#include <charconv>

#include <fmt/format.h>

#include "api/store_records.h"
#include "commands/registry.h"
#include "database/database.h"
#include "database/call_history.h"
#include "database/exchange_formats.h"
#include "database/statement.h"

namespace commands {
namespace {

// Only plain digits (with an optional minus): a text such as "1e9", " 17",
// or "" is refused rather than guessed at.
std::optional<std::int64_t> parse_decimal_seconds(std::string_view text) {
    // The sign is set aside only for the digit check; the conversion below reads the full text.
    // "-5" gives -5, while a lone "-" leaves no digits and is refused.
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still be too many: "99999999999999999999" does not fit 64 bits, so
    // from_chars reports an error and the text is refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

orl::Result<std::int64_t> clear_history_before(std::string_view timestamp, database::Database& db) {
    const auto cutoff = parse_decimal_seconds(timestamp);
    if (!cutoff)
        return orl::make_error(
            fmt::format("invalid timestamp '{}': expected Unix seconds as a decimal integer", timestamp));
    // The comparison is strict: with a cutoff of 1000, an entry started at 999 goes and one
    // started at 1000 stays.
    return db.locked([&](sqlite3* connection) -> orl::Result<std::int64_t> {
        // The GLOB pair keeps rows whose start is not plain digits out of the
        // numeric comparison, where CAST would read them as 0 and delete them.
        auto deleted = database::run_statement(connection,
                                               "DELETE FROM call_history WHERE started_at GLOB '[0-9]*' "
                                               "AND started_at NOT GLOB '*[^0-9]*' "
                                               "AND CAST(started_at AS INTEGER) < ?1",
                                               [&](database::Statement& statement) { statement.bind_int64(1, *cutoff); });
        if (!deleted) return deleted.error();
        // SQLite counts the rows of the connection's latest finished change, so the count is read
        // in the same locked call as the DELETE.
        return static_cast<std::int64_t>(sqlite3_changes64(connection));
    });
}

orl::Result<std::string> export_history_csv(const std::optional<std::string>& direction, database::Database& db) {
    // The -1 stands for no limit, so the export is not cut to the 100 entries that
    // get_call_history falls back to.
    auto entries = database::list_call_history(direction, std::nullopt, -1, 0, db);
    if (!entries) return entries.error();
    return database::history_csv(*entries);
}

void register_history_commands(api::CommandSurface& surface) {
    surface.add_sync("get_call_history", {"direction", "search", "limit", "offset"},
                     [](std::optional<std::string> direction, std::optional<std::string> search,
                        std::optional<std::int64_t> limit,
                        std::optional<std::int64_t> offset) {
                         return database::list_call_history(direction, search, limit.value_or(100),
                                                            offset.value_or(0), database::instance());
                     });
    surface.add_sync("delete_call_record", {"id"},
                     [](std::string id) { return database::delete_call_history_entry(id, database::instance()); });
    surface.add_sync("clear_call_history", {}, []() { return database::delete_all_call_history(database::instance()); });
    surface.add_sync("clear_history_before", {"timestamp"},
                     [](std::string timestamp) { return clear_history_before(timestamp, database::instance()); });
    surface.add_sync("export_history_csv", {"direction"},
                     [](std::optional<std::string> direction) { return export_history_csv(direction, database::instance()); });
}

}  // namespace commands
