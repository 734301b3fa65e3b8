// Listing the accounts with their password flags against the session's real
// Secret Service, for 10, 100, 500 and 1,500 accounts each with a stored
// password. The reference is a look-up of each account's password, what the
// list did before it searched the service's entries once.
//
// It needs a Secret Service that stores without prompting, and runs only in a
// throwaway one (the user's own keyring is never filled with a fleet):
//   dbus-run-session -- bash scripts/keyring-session build/bin/accounts_bench

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "scratch_dir.h"

#include "database/account_operations.h"
#include "database/accounts.h"
#include "database/credential_store.h"
#include "database/database.h"

namespace {

// A store of `count` accounts whose passwords are in the Secret Service
// while it lives; the passwords go with it.
class Fleet {
public:
    explicit Fleet(int count) {
        auto opened = database::Database::open_and_upgrade(dir_.path() / "orlentic.db");
        if (!opened) fail("open", opened.message());
        db_ = std::move(*opened);
        const std::string prefix = "bench-" + std::to_string(::getpid()) + "-";
        for (int i = 0; i < count; ++i) {
            database::AccountRow row;
            row.id = prefix + std::to_string(i);
            row.display_name = "Line " + std::to_string(i);
            row.sip_user = std::to_string(2000 + i);
            row.sip_domain = "10.0.0.5";
            if (auto written = database::upsert_account(row, *db_); !written) fail("upsert", written.message());
            if (auto stored = database::store_account_password(row.id, "pw-" + row.id); !stored)
                fail("store", stored.message());
            ids_.push_back(row.id);
        }
    }
    ~Fleet() {
        for (const auto& id : ids_)
            if (auto entry = database::CredentialEntry::open(id)) (void)entry->delete_credential();
    }
    database::Database& db() { return *db_; }

private:
    [[noreturn]] static void fail(const char* step, const std::string& text) {
        std::fprintf(stderr, "%s failed: %s\n", step, text.c_str());
        std::abort();
    }

    ScratchDir dir_;
    std::unique_ptr<database::Database> db_;
    std::vector<std::string> ids_;
};

// The fleets are written into the Secret Service of the session: only a
// throwaway one (scripts/keyring-session) is used, and one must answer.
bool keyring_ready(benchmark::State& state) {
    const char* throwaway = std::getenv("ORLENTIC_THROWAWAY_KEYRING");
    if (!throwaway || std::string(throwaway) != "1") {
        state.SkipWithError("needs a throwaway keyring: dbus-run-session -- bash scripts/keyring-session <bench>");
        return false;
    }
    if (auto probe = database::platform_secret_backend().read(database::kCredentialService, "bench-probe"); !probe) {
        state.SkipWithError(probe.message().c_str());
        return false;
    }
    return true;
}

void check_flags(const std::vector<database::AccountRecord>& records, benchmark::State& state) {
    for (const auto& record : records) {
        if (record.has_password) continue;
        state.SkipWithError(("no password found for " + record.id).c_str());
        return;
    }
}

void BM_GetAccounts(benchmark::State& state) {
    if (!keyring_ready(state)) return;
    Fleet fleet(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto listed = database::get_accounts(fleet.db());
        if (!listed) state.SkipWithError(listed.message().c_str());
        else check_flags(*listed, state);
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_GetAccounts)->Arg(10)->Arg(100)->Arg(500)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetAccountsLookingUpEach_Reference(benchmark::State& state) {
    if (!keyring_ready(state)) return;
    Fleet fleet(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto rows = database::list_accounts(fleet.db());
        if (!rows) state.SkipWithError(rows.message().c_str());
        std::size_t found = 0;
        for (const auto& row : rows ? *rows : std::vector<database::AccountRow>{})
            found += database::load_account_password(row.id).has_value();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_GetAccountsLookingUpEach_Reference)
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
