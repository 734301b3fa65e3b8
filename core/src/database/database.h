#pragma once
// The one SQLite connection of the process and its holder. Every store
// operation locks the connection for its whole run; the statements that run
// often stay prepared in the connection's cache between operations, the
// others are prepared afresh and finalised before the lock is released.
//
// Writes that nobody waits for (a call's history row) can be handed to the
// store's own writer thread instead; any store operation that comes after
// the hand-over still finds them done.
//
// Store operations take the Database they run on; only the command
// boundary and the program's start-up look the installed one up.

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <source_location>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "database/statement_cache.h"
#include "database/upgrade.h"

namespace database {

class Database {
public:
    // Opens (creating it when missing) the file, switches it to write-ahead
    // logging, turns foreign keys on and runs every upgrade step. Fails with
    // SQLite's message when the file cannot be opened, is not a database, or
    // the tables cannot be created.
    static orl::Result<std::unique_ptr<Database>> open_and_upgrade(const std::filesystem::path& path,
                                                                   const InitOptions& options = {});

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Copies the write-ahead log into the file and closes the connection, so
    // that the file alone holds the data. A store operation that still comes
    // afterwards fails ("database is closed") instead of meeting a closed
    // handle. A second call does nothing.
    orl::Status close();

    // Runs `operation(Connection)` (or `operation(sqlite3*)`) with the
    // connection locked for its whole run; after close() it answers
    // "database is closed" (or finds nothing) without running.
    template <class Operation>
    std::invoke_result_t<Operation, Connection> locked(Operation&& operation) {
        std::lock_guard<std::mutex> lock(mutex_);
        using Answer = std::invoke_result_t<Operation, Connection>;
        if (waiting_writes_.load()) run_waiting_writes();
        if (closed_) {
            if constexpr (std::is_constructible_v<Answer, orl::Error>) return Answer(orl::make_error("database is closed"));
            else return Answer{};  // a look-up without an error of its own finds nothing
        }
        return std::forward<Operation>(operation)(Connection(connection_, statements_));
    }

    // Hands `write(Connection)` to the writer thread, which runs it with the
    // connection locked, in the order writes were handed over. Until it has
    // run, every locked() operation runs it first, so an operation started
    // after this returns (on any thread that knows of the hand-over) finds it
    // done; close() runs the writes still waiting before it closes. A write
    // handed over after close() never runs: false. The write reports its own
    // errors.
    bool write_later(std::function<void(const Connection&)> write);

private:
    explicit Database(sqlite3* connection) : connection_(connection) {}
    static orl::Result<std::unique_ptr<Database>> open(const std::filesystem::path& path);

    // With mutex_ held: runs the waiting writes, oldest first.
    void run_waiting_writes();
    void writer_main();
    // Ends the writer thread; its remaining writes stay waiting.
    void stop_writer();

    sqlite3* connection_;  // null once closed
    bool closed_ = false;
    StatementCache statements_;
    std::mutex mutex_;

    // The writes handed over and not yet run; the count is read without the lock.
    std::mutex writes_mutex_;
    std::condition_variable writes_wake_;
    std::deque<std::function<void(const Connection&)>> writes_;
    std::atomic<std::size_t> waiting_writes_{0};
    bool accepting_writes_ = true;
    bool writer_stopping_ = false;
    std::thread writer_;  // started by the first write handed over
};

// Opens and upgrades the file on a fresh connection and installs it as the
// process's database. Only the first successful call installs; a later one
// closes its new connection and fails with "db already init".
orl::Status init(const std::filesystem::path& path, const InitOptions& options = {});

// At a clean exit: closes the installed database (Database::close); nothing
// when none is installed.
orl::Status close_installed();

// The installed database. Calling it before init succeeded is a programming
// error: the program stops with "database not initialized", reported at the
// caller's place.
Database& instance(std::source_location where = std::source_location::current());

}  // namespace database
