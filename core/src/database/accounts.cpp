#include "database/accounts.h"

#include "database/row_rule.h"
#include "database/statement.h"

namespace database {

orl::Result<std::vector<AccountRow>> list_accounts(Database& db) {
    return db.locked([&](sqlite3* connection) -> orl::Result<std::vector<AccountRow>> {
        auto statement = Statement::prepare(
            connection,
            "SELECT id, display_name, sip_user, sip_domain, auth_user, outbound_proxy, transport, port, is_active, "
            "is_default, register_on_start, register_interval, COALESCE(srtp_mode, 'disabled'), "
            "voicemail_number, voicemail_uri, pickup_prefix\n"
            "         FROM accounts ORDER BY created_at ASC");
        if (!statement) return statement.error();
        return collect_rows<AccountRow>(*statement, [](RowReader& row) {
            return AccountRow{
                .id = row.text(0),
                .display_name = row.text(1),
                .sip_user = row.text(2),
                .sip_domain = row.text(3),
                .auth_user = row.optional_text(4),
                .outbound_proxy = row.optional_text(5),
                .transport = row.text(6),
                .port = row.i32(7),
                .is_active = row.boolean(8),
                .is_default = row.boolean(9),
                .register_on_start = row.boolean(10),
                .register_interval = row.i32(11),
                .srtp_mode = row.text(12),
                .voicemail_number = row.optional_text(13),
                .voicemail_uri = row.optional_text(14),
                .pickup_prefix = row.optional_text(15),
            };
        });
    });
}

orl::Status upsert_account(const AccountRow& row, Database& db) {
    return db.locked([&](sqlite3* connection) {
        return run_statement(
            connection,
            "INSERT INTO accounts (id, display_name, sip_user, sip_domain, auth_user, outbound_proxy, transport, "
            "port, is_active, is_default, register_on_start, register_interval, srtp_mode, voicemail_number, voicemail_uri, "
            "pickup_prefix, updated_at)\n"
            "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, datetime('now'))\n"
            "         ON CONFLICT(id) DO UPDATE SET\n"
            "           display_name=excluded.display_name, sip_user=excluded.sip_user, "
            "sip_domain=excluded.sip_domain,\n"
            "           auth_user=excluded.auth_user, outbound_proxy=excluded.outbound_proxy, "
            "transport=excluded.transport,\n"
            "           port=excluded.port, is_active=excluded.is_active, is_default=excluded.is_default,\n"
            "           register_on_start=excluded.register_on_start, "
            "register_interval=excluded.register_interval,\n"
            "           srtp_mode=excluded.srtp_mode, voicemail_number=excluded.voicemail_number,\n"
            "           voicemail_uri=excluded.voicemail_uri, pickup_prefix=excluded.pickup_prefix,\n"
            "           updated_at=datetime('now')",
            [&](Statement& statement) {
                statement.bind_text(1, row.id)
                    .bind_text(2, row.display_name)
                    .bind_text(3, row.sip_user)
                    .bind_text(4, row.sip_domain)
                    .bind_optional_text(5, row.auth_user)
                    .bind_optional_text(6, row.outbound_proxy)
                    .bind_text(7, row.transport)
                    .bind_int64(8, row.port)
                    .bind_bool(9, row.is_active)
                    .bind_bool(10, row.is_default)
                    .bind_bool(11, row.register_on_start)
                    .bind_int64(12, row.register_interval)
                    .bind_text(13, row.srtp_mode)
                    .bind_optional_text(14, row.voicemail_number)
                    .bind_optional_text(15, row.voicemail_uri)
                    .bind_optional_text(16, row.pickup_prefix);
            });
    });
}

orl::Status delete_account_row(std::string_view id, Database& db) {
    return db.locked([&](sqlite3* connection) {
        return run_statement(connection, "DELETE FROM accounts WHERE id = ?1",
                             [&](Statement& statement) { statement.bind_text(1, id); });
    });
}

orl::Status delete_all_accounts(Database& db) {
    return db.locked([](sqlite3* connection) { return run_statement(connection, "DELETE FROM accounts"); });
}

orl::Status mark_default_account(std::string_view id, Database& db) {
    return db.locked([&](sqlite3* connection) {
        return run_statement(connection, "UPDATE accounts SET is_default = (id = ?1)",
                             [&](Statement& statement) { statement.bind_text(1, id); });
    });
}

orl::Result<std::vector<std::string>> list_account_ids(Database& db) {
    return db.locked([](sqlite3* connection) -> orl::Result<std::vector<std::string>> {
        auto statement = Statement::prepare(connection, "SELECT id FROM accounts");
        if (!statement) return statement.error();
        return collect_rows<std::string>(*statement, [](RowReader& row) { return row.text(0); });
    });
}

}  // namespace database
