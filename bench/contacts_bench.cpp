// Contacts exchange and history paging on real files: importing and
// exporting 10,000 contacts, naming a caller among them, and listing pages
// of a 100,000-row call history. bench/contacts_reference.sh does the same
// work with the sqlite3 shell for comparison.

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include "scratch_dir.h"
#include <fmt/format.h>

#include "commands/contact_commands.h"
#include "commands/history_commands.h"
#include "database/call_history.h"
#include "database/contacts.h"
#include "database/database.h"
#include "database/exchange_formats.h"

namespace {

// Measures the program's own contact and call history operations and sets most of them beside
// plain SQLite doing comparable work on the same kind of file. Each contact benchmark makes its
// own scratch directory and fills or recreates a database there, while the history benchmarks
// share one file that is built on first use and then only read. Setup stays outside the timed
// part, either before the loop or between PauseTiming and ResumeTiming. Reference benchmarks first
// let the program create the schema, then work through a separate SQLite connection or shell. A
// wrong row count or a failed result aborts the process, so no figure comes from incomplete work.
constexpr int kContacts = 10000;
// The number searches in page_queries() depend on this size: "551190999" matches calls 99,900 to
// 99,999, the last hundred, so a smaller history would leave that query empty and abort its
// benchmark.
constexpr int kCalls = 100000;

std::unique_ptr<database::Database> open_or_abort(const std::filesystem::path& file) {
    auto opened = database::Database::open_and_upgrade(file);
    if (!opened) {
        std::fprintf(stderr, "open failed: %s\n", opened.message().c_str());
        std::abort();
    }
    // The database is held by a unique_ptr inside the result, so it has to be moved out; the
    // caller then owns the connection and closes it by dropping the pointer.
    return std::move(*opened);
}

// The database must be closed before this runs. The error_code overload keeps a failed removal
// from throwing, and a file that isn't there, as on the first iteration, is no error.
void remove_database(const std::filesystem::path& file) {
    std::error_code ignored;
    // In WAL mode SQLite keeps recent writes in "-wal" and its index in "-shm". They go with the
    // main file, so that nothing from the last iteration meets the new database.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ignored);
}

// The same rows bench/contacts_reference.sh generates: every department
// holds a comma, so every line has a quoted field.
std::vector<database::Contact> generated_contacts() {
    std::vector<database::Contact> contacts;
    contacts.reserve(kContacts);
    // For i = 27 this gives id "c-00027", extension "2027", phone "+55 11 90027-0027" and
    // department "Dept 7, Floor 2". Every optional field set here is dereferenced unchecked by the
    // SQLite reference import, so none may be left out.
    for (int i = 0; i < kContacts; ++i) {
        database::Contact c;
        c.id = fmt::format("c-{:05}", i);
        c.name = fmt::format("Contact {:05}", i);
        c.extension = std::to_string(2000 + i);
        c.phone = fmt::format("+55 11 9{:04}-{:04}", i, i);
        c.email = fmt::format("c{}@example.com", i);
        c.department = fmt::format("Dept {}, Floor {}", i % 20, i % 5);
        contacts.push_back(std::move(c));
    }
    return contacts;
}

// Stores the contacts one call at a time, which is slower than a batch, so it belongs before a
// timed loop and not inside one.
void fill_contacts(database::Database& db) {
    for (const auto& c : generated_contacts())
        if (!database::upsert_contact(c, db)) std::abort();
}

void BM_ImportContactsCsv(benchmark::State& state) {
    ScratchDir dir;
    const auto file = dir.path() / "orlentic.db";
    // The text is built once, before the loop, so the figure covers reading and storing the CSV
    // but not producing it.
    const std::string csv = database::contacts_csv(generated_contacts());
    for (auto _ : state) {
        state.PauseTiming();
        // Every iteration imports into a new, empty database; otherwise later rounds would run
        // against a table that already holds the contacts.
        remove_database(file);
        auto db = open_or_abort(file);
        state.ResumeTiming();
        const auto stored = commands::import_contacts_csv(csv, *db);
        if (stored != kContacts) std::abort();
        state.PauseTiming();
        // Closes the database off the clock, and before the next iteration deletes its files.
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}
// The fixed count bounds the total run: the library would otherwise choose iterations from the
// timed part alone, while each one also pays for an untimed database rebuild.
BENCHMARK(BM_ImportContactsCsv)->Unit(benchmark::kMillisecond)->Iterations(10);

// The reference: the same rows written on a plain connection in one
// transaction with one statement prepared once, as the sqlite3 shell's
// .import does (bench/contacts_reference.sh runs the shell itself); no CSV
// to read, so the figure is the writing alone.
void BM_ImportContactsSqliteOneTransactionReference(benchmark::State& state) {
    ScratchDir dir;
    const auto file = dir.path() / "orlentic.db";
    const auto contacts = generated_contacts();
    for (auto _ : state) {
        state.PauseTiming();
        remove_database(file);
        // Opens and closes the database at once, only to have the program create the contacts
        // table that the plain connection writes to.
        open_or_abort(file).reset();
        sqlite3* db = nullptr;
        if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        // Without an explicit transaction each insert would commit by itself, making 10,000
        // commits instead of one.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO contacts (id, name, extension, phone, email, department, source) "
                           "VALUES (lower(hex(randomblob(16))), ?1, ?2, ?3, ?4, ?5, 'csv')",
                           -1, &insert, nullptr);
        for (const auto& c : contacts) {
            // SQLITE_TRANSIENT makes SQLite copy the text at once. The id isn't bound: the
            // statement makes it from 16 random bytes, written as 32 hex digits.
            sqlite3_bind_text(insert, 1, c.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, c.extension->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, c.phone->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, c.email->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, c.department->c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A statement that has been stepped must be reset before it takes new values; without
            // this the binds of the second contact would be refused.
            sqlite3_reset(insert);
        }
        // Finalized before the close below, since sqlite3_close refuses a connection that still
        // has open statements.
        sqlite3_finalize(insert);
        // The commit is inside the timed part, because the cost of writing the transaction out
        // belongs to the import.
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_ImportContactsSqliteOneTransactionReference)->Unit(benchmark::kMillisecond)->Iterations(10);

// The reference as a user of the sqlite3 shell would do it: the same file
// read by `.import` into a staging table and copied into contacts in one
// statement, the shell's start and end included (as in
// bench/contacts_reference.sh).
void BM_ImportContactsSqliteShellReference(benchmark::State& state) {
    ScratchDir dir;
    const auto file = dir.path() / "orlentic.db";
    const auto csv_file = dir.path() / "contacts.csv";
    if (std::FILE* out = std::fopen(csv_file.c_str(), "w")) {
        const std::string csv = database::contacts_csv(generated_contacts());
        std::fwrite(csv.data(), 1, csv.size(), out);
        std::fclose(out);
    }
    // The staging table doesn't exist yet, so .import creates it and takes the column names from
    // the CSV's header line. This relies on the new database of each iteration: with staging
    // already there, the header would be imported as a row. CSV has no null, so nullif turns empty
    // fields back into NULL.
    const std::string script = fmt::format(
        ".import --csv '{}' staging\n"
        "INSERT INTO contacts (id, name, extension, phone, email, department, source)\n"
        "  SELECT lower(hex(randomblob(16))), name, nullif(extension, ''), nullif(phone, ''), nullif(email, ''),\n"
        "         nullif(department, ''), 'csv' FROM staging;\n",
        csv_file.string());
    // The command goes through the system shell, so the quotes keep a path with spaces in one
    // piece.
    const std::string command = fmt::format("sqlite3 '{}'", file.string());
    for (auto _ : state) {
        state.PauseTiming();
        remove_database(file);
        open_or_abort(file).reset();
        state.ResumeTiming();
        std::FILE* shell = popen(command.c_str(), "w");
        if (shell == nullptr) std::abort();
        std::fwrite(script.data(), 1, script.size(), shell);
        // pclose flushes the script, ends the shell's input and waits for it to exit, so the timed
        // part runs from process start to process end. A non-zero status, also the one for a
        // missing sqlite3 program, aborts.
        if (pclose(shell) != 0) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_ImportContactsSqliteShellReference)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportContactsCsv(benchmark::State& state) {
    ScratchDir dir;
    auto db = open_or_abort(dir.path() / "orlentic.db");
    // Exporting doesn't change the contacts, so one fill serves all iterations and no pause is
    // needed in the loop.
    fill_contacts(*db);
    for (auto _ : state) {
        auto csv = commands::export_contacts_csv(*db);
        if (!csv) std::abort();
        // Marks the result as used, so that the compiler can't drop the work that made it.
        benchmark::DoNotOptimize(csv->data());
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_ExportContactsCsv)->Unit(benchmark::kMillisecond);

void BM_ExportContactsVcard(benchmark::State& state) {
    ScratchDir dir;
    auto db = open_or_abort(dir.path() / "orlentic.db");
    fill_contacts(*db);
    for (auto _ : state) {
        auto vcard = commands::export_contacts_vcard(*db);
        if (!vcard) std::abort();
        benchmark::DoNotOptimize(vcard->data());
    }
    state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_ExportContactsVcard)->Unit(benchmark::kMillisecond);

// One lookup per incoming call without a display name: the worst case, a
// number that only the suffix pass could match and nobody has.
void BM_NameCallerAmong10000(benchmark::State& state) {
    ScratchDir dir;
    auto db = open_or_abort(dir.path() / "orlentic.db");
    fill_contacts(*db);
    // The last eight digits of every generated phone are the same four digits twice, as in
    // 90042-0042, so none ends in 5555-0000.
    for (auto _ : state) benchmark::DoNotOptimize(database::contact_name_index("+55 21 5555-0000", *db));
}
BENCHMARK(BM_NameCallerAmong10000)->Unit(benchmark::kMillisecond);

// The same at the size of a large provisioned directory, with ids as the
// program makes them: the scan, not the comparisons, is most of it.
void BM_NameCallerAmong100000(benchmark::State& state) {
    ScratchDir dir;
    auto db = open_or_abort(dir.path() / "orlentic.db");
    std::vector<database::Contact> contacts;
    for (int i = 0; i < 100000; ++i) {
        database::Contact c;
        // The second group repeats after 65,536 contacts, but the last group holds i in full and
        // keeps the ids unique: i = 65537 gives "0001" and "000000010001".
        c.id = fmt::format("6f1c2a4e-{:04x}-4b7d-9e21-{:012x}", i % 65536, i);
        c.name = fmt::format("Contact {:06}", i);
        // Extensions stay within four digits, 1000 to 9999, so they repeat: contacts 0 and 9000
        // both have 1000.
        c.extension = std::to_string(1000 + i % 9000);
        c.phone = fmt::format("+55 11 9{:08}", i);
        c.email = fmt::format("c{}@example.com", i);
        c.department = fmt::format("Dept {}", i % 40);
        contacts.push_back(std::move(c));
    }
    // Stored as one batch; the returned count must cover all 100,000, or the lookup would be
    // measured on a smaller directory.
    if (database::upsert_contacts(contacts, *db) != 100000) std::abort();
    // Stored phones start with 55 11, so this 55 21 number has no full match; its last eight
    // digits would need i = 87650999, far beyond the last contact.
    for (auto _ : state) benchmark::DoNotOptimize(database::contact_name_index("5521987650999", *db));
}
BENCHMARK(BM_NameCallerAmong100000)->Unit(benchmark::kMillisecond);

// The contacts screen's first page of 200 by name, all contacts or a search.
void BM_ContactsPageOf10000(benchmark::State& state) {
    ScratchDir dir;
    auto db = open_or_abort(dir.path() / "orlentic.db");
    fill_contacts(*db);
    // "Contact 01" matches the names from "Contact 01000" to "Contact 01999", 1,000 contacts, so
    // the search fills a page of 200 just as the full list does.
    const std::optional<std::string> search =
        state.range(0) == 0 ? std::nullopt : std::optional<std::string>("Contact 01");
    for (auto _ : state) {
        auto page = database::list_contacts(search, 200, 0, *db);
        if (!page || page->size() != 200) std::abort();
        benchmark::DoNotOptimize(page->data());
    }
}
BENCHMARK(BM_ContactsPageOf10000)->ArgName("search")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The reference: the first 200 rows as the table holds them, no order asked,
// on a plain connection: the floor of reading a page.
void BM_ContactsPageOf10000SqliteUnorderedReference(benchmark::State& state) {
    ScratchDir dir;
    const auto file = dir.path() / "orlentic.db";
    // The temporary database lives until the end of this statement, so it is closed again before
    // the plain connection opens the file.
    fill_contacts(*open_or_abort(file));
    sqlite3* db = nullptr;
    if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT id, name, extension, phone, email, department, avatar_url, speed_dial, "
                           "is_provisioned, blf_enabled, source FROM contacts LIMIT 200",
                           -1, &stmt, nullptr) != SQLITE_OK)
        std::abort();
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // Reads all 11 selected columns, so that fetching their values is part of the cost;
            // the bound must follow the column list above.
            for (int i = 0; i < 11; ++i) benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
            ++rows;
        }
        sqlite3_reset(stmt);
        if (rows != 200) std::abort();
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_ContactsPageOf10000SqliteUnorderedReference)->Unit(benchmark::kMillisecond);

// 100,000 calls, one a minute; every third missed, every fifth from a named
// caller. Written in one transaction with a plain connection: filling is not
// what is measured.
class HistoryFile {
public:
    HistoryFile() : file_(dir_.path() / "orlentic.db") {
        // Creates the call_history table, then closes at once because the result isn't kept. The
        // program's own connection is opened again only after the rows are committed.
        open_or_abort(file_);
        sqlite3* raw = nullptr;
        if (sqlite3_open(file_.string().c_str(), &raw) != SQLITE_OK) std::abort();
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw,
                           "INSERT INTO call_history (id, account_id, direction, remote_number, remote_name, "
                           "started_at, ended_at, duration_seconds) VALUES (?1, 'acc-1', ?2, ?3, ?4, ?5, ?6, ?7)",
                           -1, &insert, nullptr);
        for (int i = 0; i < kCalls; ++i) {
            const std::string id = fmt::format("call-{:06}", i);
            // Multiples of 3 are missed and the rest alternate by parity: calls 0 to 5 are missed,
            // outbound, inbound, missed, inbound, outbound.
            const char* direction = i % 3 == 0 ? "missed" : (i % 2 == 0 ? "inbound" : "outbound");
            const std::string number = fmt::format("55119{:06}", i);
            // The largest value, 1705999940, still fits a 32-bit int. All these times have ten
            // digits, so they sort alike as text and as numbers.
            const std::string started = std::to_string(1700000000 + 60 * i);
            const std::string ended = std::to_string(1700000000 + 60 * i + 30);
            sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, direction, -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, number.c_str(), -1, SQLITE_TRANSIENT);
            // Bindings survive sqlite3_reset, so the null has to be bound explicitly; otherwise
            // calls 1 to 4 would keep the name bound for call 0.
            if (i % 5 == 0)
                sqlite3_bind_text(insert, 4, "Ana Silva", -1, SQLITE_STATIC);
            else
                sqlite3_bind_null(insert, 4);
            sqlite3_bind_text(insert, 5, started.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, ended.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 7, 30);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        db_ = open_or_abort(file_);
    }
    database::Database& db() { return *db_; }
    const std::filesystem::path& path() const { return file_; }

private:
    // Members are built in this order and destroyed in reverse: file_ needs dir_ for its path, and
    // the connection in db_ closes before dir_ goes.
    ScratchDir dir_;
    std::filesystem::path file_;
    std::unique_ptr<database::Database> db_;
};

// Built on the first call and kept until the process ends, because filling 100,000 rows for each
// benchmark would be slow. Everything that uses it must leave the rows unchanged, or later figures
// would be taken on other data.
HistoryFile& history() {
    static HistoryFile file;
    return file;
}

// One page request; an empty optional means that filter isn't applied.
struct PageQuery {
    std::optional<std::string> direction;
    std::optional<std::string> search;
    std::int64_t offset;
};

// The benchmark argument is an index into this list, and at() throws beyond its end, so a new
// entry also needs both DenseRange(0, 6) calls widened. Each query must match something, since an
// empty page aborts. "5511900012" finds calls 120 to 129, and with "missed" only 120, 123, 126 and
// 129.
const std::vector<PageQuery>& page_queries() {
    static const std::vector<PageQuery> queries = {
        {std::nullopt, std::nullopt, 0},        // the history screen's first page
        {std::nullopt, std::nullopt, 50000},    // deep in the list
        {std::string("missed"), std::nullopt, 0},
        {std::nullopt, std::string("ana"), 0},  // by name
        {std::nullopt, std::string("551190999"), 0},  // by number
        {std::nullopt, std::string("5511900012"), 0},  // ten of the oldest calls: few matches
        {std::string("missed"), std::string("5511900012"), 0},
    };
    return queries;
}

void BM_HistoryPageOf100000(benchmark::State& state) {
    auto& file = history();
    const PageQuery& query = page_queries().at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto page = database::list_call_history(query.direction, query.search, 100, query.offset, file.db());
        if (!page || page->empty()) std::abort();
        benchmark::DoNotOptimize(page->data());
    }
}
BENCHMARK(BM_HistoryPageOf100000)
    ->ArgName("query")
    ->DenseRange(0, 6)
    ->Unit(benchmark::kMillisecond);

// The reference: the same page queries on a plain connection, each prepared
// once, over the same file and its indexes.
void BM_HistoryPageOf100000SqliteReference(benchmark::State& state) {
    auto& file = history();
    const PageQuery& query = page_queries().at(static_cast<std::size_t>(state.range(0)));
    // WHERE 1=1 lets each filter be added with AND, whether or not another came before it. The
    // order in which placeholders are added here must match the order of the binds in the loop.
    std::string sql =
        "SELECT id, account_id, direction, remote_number, remote_name, contact_id, started_at, answered_at, "
        "ended_at, duration_seconds, sip_call_id, recording_path FROM call_history WHERE 1=1";
    if (query.direction) sql += " AND direction = ?";
    if (query.search) sql += " AND (remote_number LIKE ? OR remote_name LIKE ?)";
    sql += " ORDER BY started_at DESC LIMIT 100 OFFSET ?";
    sqlite3* db = nullptr;
    if (sqlite3_open(file.path().string().c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    // Finds the text anywhere in the number or name; LIKE ignores ASCII case, so "ana" finds "Ana
    // Silva". The string is declared outside the loop because SQLITE_STATIC makes SQLite keep the
    // pointer without copying.
    const std::string pattern = query.search ? "%" + *query.search + "%" : "";
    for (auto _ : state) {
        // Counts only the placeholders present: with direction and search the offset is number 4,
        // with neither it is number 1.
        int position = 1;
        if (query.direction) sqlite3_bind_text(stmt, position++, query.direction->c_str(), -1, SQLITE_STATIC);
        if (query.search) {
            sqlite3_bind_text(stmt, position++, pattern.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, position++, pattern.c_str(), -1, SQLITE_STATIC);
        }
        sqlite3_bind_int64(stmt, position, query.offset);
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < 12; ++i) benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
            ++rows;
        }
        // Makes the statement ready for the next iteration's binds and run without preparing it
        // again.
        sqlite3_reset(stmt);
        if (rows == 0) std::abort();
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_HistoryPageOf100000SqliteReference)
    ->ArgName("query")
    ->DenseRange(0, 6)
    ->Unit(benchmark::kMillisecond);

void BM_ExportHistoryCsvOf100000(benchmark::State& state) {
    auto& file = history();
    for (auto _ : state) {
        // The whole history becomes one CSV text in memory, so the figure includes building that
        // string but no file writing.
        auto csv = commands::export_history_csv(std::nullopt, file.db());
        if (!csv) std::abort();
        benchmark::DoNotOptimize(csv->data());
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ExportHistoryCsvOf100000)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it stands outside the unnamed namespace, where the function would not be the
// program's entry point.
BENCHMARK_MAIN();
