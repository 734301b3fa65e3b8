#pragma once
// Statements that run often are prepared once per connection and kept here
// between operations, instead of being compiled again on every call. A kept
// statement is taken out while one operation uses it (so that an operation
// running the same text twice at once gets two statements) and given back
// reset, with its parameters cleared, when that use ends.
//
// The cache belongs to one connection and is only reached through it while
// the connection's lock is held, so it needs no lock of its own.

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace database {

class StatementCache {
public:
    // Beyond `capacity` kept statements, a given-back one is finalised.
    explicit StatementCache(std::size_t capacity = 32) : capacity_(capacity) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The kept statement for exactly this text, now owned by the caller; null
    // when none is kept.
    sqlite3_stmt* take(std::string_view sql);
    // Resets the statement and keeps it for the next use of `sql`.
    void give_back(std::string sql, sqlite3_stmt* stmt);
    // Finalises every kept statement; the connection cannot close before.
    void clear();

    std::size_t size() const { return kept_.size(); }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::size_t capacity_;
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> kept_;
};

// The locked connection as store operations see it: usable wherever a
// sqlite3* is, and the door to its statement cache.
class Connection {
public:
    Connection(sqlite3* raw, StatementCache& statements) : raw_(raw), statements_(&statements) {}
    operator sqlite3*() const { return raw_; }
    sqlite3* raw() const { return raw_; }
    StatementCache& statements() const { return *statements_; }

private:
    sqlite3* raw_;
    StatementCache* statements_;
};

}  // namespace database
