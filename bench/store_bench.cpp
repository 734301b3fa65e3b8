// The store's start-up and settings throughput on real files in a temp dir.

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "scratch_dir.h"

#include "database/database.h"
#include "database/settings.h"

namespace {

void remove_database(const std::filesystem::path& file) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ignored);
}

std::unique_ptr<database::Database> open_or_abort(const std::filesystem::path& file,
                                                  const database::InitOptions& options = {}) {
    auto opened = database::Database::open_and_upgrade(file, options);
    if (!opened) {
        std::fprintf(stderr, "open failed: %s\n", opened.message().c_str());
        std::abort();
    }
    return std::move(*opened);
}

// A file of an earlier version: passwords in accounts, no srtp_mode or
// blf_enabled, a call_history with a foreign key, and the telemetry queue.
void write_legacy_file(const std::filesystem::path& file, int calls) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK) std::abort();
    std::string sql = R"(
        BEGIN;
        CREATE TABLE accounts (id TEXT PRIMARY KEY, display_name TEXT, sip_user TEXT NOT NULL,
          sip_domain TEXT NOT NULL, sip_password TEXT, auth_user TEXT, outbound_proxy TEXT,
          transport TEXT DEFAULT 'UDP', port INTEGER DEFAULT 5060, is_active INTEGER DEFAULT 1,
          is_default INTEGER DEFAULT 0, register_on_start INTEGER DEFAULT 1, register_interval INTEGER DEFAULT 300,
          created_at TEXT DEFAULT (datetime('now')), updated_at TEXT DEFAULT (datetime('now')));
        CREATE TABLE contacts (id TEXT PRIMARY KEY, name TEXT NOT NULL, extension TEXT, phone TEXT);
        CREATE TABLE call_history (id TEXT PRIMARY KEY, account_id TEXT, direction TEXT NOT NULL,
          remote_number TEXT NOT NULL, remote_name TEXT, contact_id TEXT, started_at TEXT, answered_at TEXT,
          ended_at TEXT, duration_seconds INTEGER DEFAULT 0, sip_call_id TEXT, recording_path TEXT,
          FOREIGN KEY (account_id) REFERENCES accounts(id));
        CREATE TABLE telemetry_queue (id INTEGER PRIMARY KEY, payload TEXT);
        INSERT INTO accounts (id, display_name, sip_user, sip_domain, sip_password)
          VALUES ('acc-1', 'Desk', '1001', 'pbx', 'secret'), ('acc-2', 'Home', '1002', 'pbx', 'secret2');
        INSERT INTO contacts (id, name) VALUES ('c-1', 'Ana');
    )";
    for (int i = 0; i < calls; ++i) {
        sql += "INSERT INTO call_history VALUES ('call-" + std::to_string(i) +
               "', 'acc-1', 'inbound', '201', 'Ana', NULL, '1700000000', '1700000001', '1700000060', 59, "
               "'sip-id', NULL);";
    }
    sql += "COMMIT;";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
}

void BM_OpenAndUpgradeNewFile(benchmark::State& state) {
    ScratchDir dir;
    const auto file = dir.path() / "orlentic.db";
    for (auto _ : state) {
        auto db = open_or_abort(file);
        benchmark::DoNotOptimize(db.get());
        state.PauseTiming();
        db.reset();
        remove_database(file);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenAndUpgradeNewFile)->Unit(benchmark::kMillisecond);

void BM_OpenAndUpgradeLegacyFile(benchmark::State& state) {
    ScratchDir dir;
    const auto file = dir.path() / "orlentic.db";
    database::InitOptions options;
    options.move_legacy_password = [](const std::string&, const std::string&) { return orl::Status(); };
    const int calls = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        remove_database(file);
        write_legacy_file(file, calls);
        state.ResumeTiming();
        auto db = open_or_abort(file, options);
        benchmark::DoNotOptimize(db.get());
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.counters["calls"] = calls;
}
BENCHMARK(BM_OpenAndUpgradeLegacyFile)->Arg(1000)->Unit(benchmark::kMillisecond);

constexpr int kSettings = 10000;

std::vector<std::string> setting_keys() {
    std::vector<std::string> keys;
    keys.reserve(kSettings);
    for (int i = 0; i < kSettings; ++i) keys.push_back("bench.key." + std::to_string(i));
    return keys;
}

void BM_Write10000Settings(benchmark::State& state) {
    ScratchDir dir;
    auto db = open_or_abort(dir.path() / "orlentic.db");
    const auto keys = setting_keys();
    for (auto _ : state) {
        for (const auto& key : keys) {
            if (!database::settings::set_value(key, "\"value\"", *db)) std::abort();
        }
    }
    state.SetItemsProcessed(state.iterations() * kSettings);
}
BENCHMARK(BM_Write10000Settings)->Unit(benchmark::kMillisecond);

// The reference: the same upsert on a plain connection, prepared once, in
// SQLite's write-ahead log with synchronous=NORMAL, one autocommit per key.
void BM_Write10000SettingsSqliteNormalReference(benchmark::State& state) {
    ScratchDir dir;
    const auto file = dir.path() / "orlentic.db";
    open_or_abort(file).reset();
    sqlite3* db = nullptr;
    if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, datetime('now'))\n"
                       "         ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=datetime('now')",
                       -1, &upsert, nullptr);
    const auto keys = setting_keys();
    for (auto _ : state) {
        for (const auto& key : keys) {
            sqlite3_bind_text(upsert, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(upsert, 2, "\"value\"", 7, SQLITE_STATIC);
            if (sqlite3_step(upsert) != SQLITE_DONE) std::abort();
            sqlite3_reset(upsert);
        }
    }
    sqlite3_finalize(upsert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kSettings);
}
BENCHMARK(BM_Write10000SettingsSqliteNormalReference)->Unit(benchmark::kMillisecond);

void BM_Read10000Settings(benchmark::State& state) {
    ScratchDir dir;
    auto db = open_or_abort(dir.path() / "orlentic.db");
    const auto keys = setting_keys();
    for (const auto& key : keys) {
        if (!database::settings::set_value(key, "\"value\"", *db)) std::abort();
    }
    for (auto _ : state) {
        for (const auto& key : keys) {
            auto value = database::settings::get_value(key, *db);
            if (!value || !*value) std::abort();
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSettings);
}
BENCHMARK(BM_Read10000Settings)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
