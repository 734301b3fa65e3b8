#include "database/database.h"

#include <atomic>
#include <system_error>

#include "common/fatal_stop.h"
#include "database/number_match.h"
#include "database/statement.h"

namespace database {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// The installed Database lives until the process ends, so threads still
// writing at exit never meet a freed one; at a clean exit its connection is
// closed (close_installed) and later operations fail.
std::atomic<Database*> installed{nullptr};
std::mutex install_mutex;

}  // namespace

orl::Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& path) {
    // SQLite takes the file name as UTF-8; on POSIX systems the native form is
    // those bytes already.
    const std::string file_name = path.string();
    sqlite3* connection = nullptr;
    const int rc = sqlite3_open_v2(file_name.c_str(), &connection,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (connection == nullptr) return orl::make_error(sqlite3_errstr(rc));
    std::unique_ptr<Database> db(new Database(connection));
    if (rc != SQLITE_OK) return last_error(connection);

    sqlite3_busy_timeout(connection, kBusyTimeoutMs);
    if (auto status = exec_batch(connection, "PRAGMA journal_mode=WAL;"); !status) return status.error();
    // With the write-ahead log, NORMAL syncs only at checkpoints: a commit
    // survives the program crashing, and only the last commits before a power
    // failure can be lost, never the file's consistency. FULL would sync the
    // log on every commit, which made each settings write cost milliseconds.
    if (auto status = exec_batch(connection, "PRAGMA synchronous=NORMAL;"); !status) return status.error();
    if (auto status = exec_batch(connection, "PRAGMA foreign_keys=ON;"); !status) return status.error();
    // Savepoints and statement journals stay in memory: a contact import
    // takes a savepoint every few rows, and each one opened a file.
    if (auto status = exec_batch(connection, "PRAGMA temp_store=MEMORY;"); !status) return status.error();
    if (register_number_match(connection) != SQLITE_OK) return last_error(connection);
    return db;
}

orl::Result<std::unique_ptr<Database>> Database::open_and_upgrade(const std::filesystem::path& path,
                                                                 const InitOptions& options) {
    auto db = open(path);
    if (!db) return db.error();
    auto upgraded = (*db)->locked([&](sqlite3* connection) { return upgrade_schema(connection, options); });
    if (!upgraded) return upgraded.error();
    return db;
}

Database::~Database() {
    stop_writer();
    if (!closed_) run_waiting_writes();
    statements_.clear();
    sqlite3_close_v2(connection_);
}

bool Database::write_later(std::function<void(const Connection&)> write) {
    {
        std::lock_guard lock(writes_mutex_);
        if (!accepting_writes_) return false;
        writes_.push_back(std::move(write));
        waiting_writes_.fetch_add(1);
        if (!writer_.joinable()) {
            try {
                writer_ = std::thread([this] { writer_main(); });
            } catch (const std::system_error&) {
                // No thread: the next store operation, or close(), runs it.
            }
        }
    }
    writes_wake_.notify_one();
    return true;
}

void Database::run_waiting_writes() {
    for (;;) {
        std::deque<std::function<void(const Connection&)>> batch;
        {
            std::lock_guard lock(writes_mutex_);
            batch.swap(writes_);
        }
        if (batch.empty()) return;
        for (auto& write : batch) {
            if (!closed_) write(Connection(connection_, statements_));
            waiting_writes_.fetch_sub(1);
        }
    }
}

void Database::writer_main() {
    for (;;) {
        {
            std::unique_lock lock(writes_mutex_);
            writes_wake_.wait(lock, [this] { return writer_stopping_ || !writes_.empty(); });
            if (writer_stopping_) return;
        }
        std::lock_guard lock(mutex_);
        run_waiting_writes();
    }
}

void Database::stop_writer() {
    {
        std::lock_guard lock(writes_mutex_);
        accepting_writes_ = false;
        writer_stopping_ = true;
    }
    writes_wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

orl::Status Database::close() {
    // The writer thread may be waiting for the lock taken below.
    stop_writer();
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return {};
    run_waiting_writes();
    closed_ = true;
    // TRUNCATE leaves no log behind even should this not be the file's last
    // connection; the last close removes the -wal and -shm files.
    orl::Status status;
    statements_.clear();  // a prepared statement left open would keep the connection
    if (sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
        status = last_error(connection_);
    if (sqlite3_close(connection_) != SQLITE_OK) {
        if (status) status = last_error(connection_);
        sqlite3_close_v2(connection_);  // closes once the stragglers are finalised
    }
    connection_ = nullptr;
    return status;
}

orl::Status init(const std::filesystem::path& path, const InitOptions& options) {
    auto db = Database::open_and_upgrade(path, options);
    if (!db) return db.error();
    std::lock_guard<std::mutex> lock(install_mutex);
    if (installed.load(std::memory_order_acquire) != nullptr) return orl::make_error("db already init");
    installed.store(db->release(), std::memory_order_release);
    return {};
}

orl::Status close_installed() {
    Database* db = installed.load(std::memory_order_acquire);
    if (db == nullptr) return {};
    return db->close();
}

Database& instance(std::source_location where) {
    Database* db = installed.load(std::memory_order_acquire);
    if (db == nullptr) orl::fatal_stop("database not initialized", where);
    return *db;
}

}  // namespace database
