#include "database/softkeys.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/url.h"
#include "database/input_checks.h"
#include "database/row_rule.h"
#include "database/statement.h"

namespace database {
namespace {

// The schemes the user interface knows how to open from a key.
constexpr std::array<std::string_view, 6> kUrlSchemes = {"tel", "sip", "sips", "http", "https", "mailto"};

orl::Status validate_url_action(const std::string& value) {
    auto url = orl::url::parse(value);
    if (!url) return orl::make_error(fmt::format("softkey url: {}", url.message()));
    if (std::find(kUrlSchemes.begin(), kUrlSchemes.end(), url->scheme) == kUrlSchemes.end())
        return orl::make_error(fmt::format("softkey url scheme '{}' not allowed", url->scheme));
    return {};
}

}  // namespace

orl::Result<std::vector<Softkey>> list_softkeys(Database& db) {
    return db.locked([&](sqlite3* connection) -> orl::Result<std::vector<Softkey>> {
        auto statement = Statement::prepare(connection,
                                            "SELECT id, position, label, icon, action_type, action_value, is_active\n"
                                            "         FROM softkeys ORDER BY position ASC");
        if (!statement) return statement.error();
        return collect_rows<Softkey>(*statement, [](RowReader& row) {
            return Softkey{
                .id = row.i32(0),
                .position = row.i32(1),
                .label = row.optional_text(2),
                .icon = row.optional_text(3),
                .action_type = row.optional_text(4),
                .action_value = row.optional_text(5),
                .is_active = row.boolean(6),
            };
        });
    });
}

orl::Status upsert_softkey(const Softkey& softkey, Database& db) {
    return db.locked([&](sqlite3* connection) {
        return run_statement(
            connection,
            "INSERT INTO softkeys (id, position, label, icon, action_type, action_value, is_active)\n"
            "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
            "         ON CONFLICT(id) DO UPDATE SET\n"
            "           position=excluded.position, label=excluded.label, icon=excluded.icon,\n"
            "           action_type=excluded.action_type, action_value=excluded.action_value,\n"
            "           is_active=excluded.is_active",
            [&](Statement& statement) {
                statement.bind_int64(1, softkey.id)
                    .bind_int64(2, softkey.position)
                    .bind_optional_text(3, softkey.label)
                    .bind_optional_text(4, softkey.icon)
                    .bind_optional_text(5, softkey.action_type)
                    .bind_optional_text(6, softkey.action_value)
                    .bind_bool(7, softkey.is_active);
            });
    });
}

orl::Status delete_softkey_row(std::int32_t id, Database& db) {
    return db.locked([&](sqlite3* connection) {
        return run_statement(connection, "DELETE FROM softkeys WHERE id = ?1",
                             [&](Statement& statement) { statement.bind_int64(1, id); });
    });
}

orl::Status validate_softkey_action(const Softkey& softkey) {
    if (!softkey.action_type) return {};
    const std::string& type = *softkey.action_type;
    const std::string value = softkey.action_value.value_or("");
    if (type == "dial" || type == "transfer") return validate_destination(value);
    if (type == "dtmf") return validate_dtmf(value);
    if (type == "dnd") return {};
    if (type == "url") return validate_url_action(value);
    return orl::make_error(fmt::format("softkey action '{}' not allowed", type));
}

}  // namespace database
