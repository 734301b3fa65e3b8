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
    // One text's place in the cache: its statement while kept, null while an
    // operation has taken it out. Places stay where they are until clear().
    struct Slot {
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
    };

    // Beyond `capacity` texts, statements are not kept.
    explicit StatementCache(std::size_t capacity = 32) : capacity_(capacity) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The place of exactly this text, now in use by the caller, who takes
    // the statement kept there out (or compiles one when none is); null when
    // the text is in use already or the cache is full, and the caller's
    // statement is its own.
    Slot* take(std::string_view sql);
    // Resets the statement and keeps it in its place for the next use.
    static void give_back(Slot& slot, sqlite3_stmt* stmt);
    // Finalises every kept statement; the connection cannot close before.
    // No statement may be in use.
    void clear();

    std::size_t size() const;

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::size_t capacity_;
    // Node-based: a Slot stays put while others are added.
    std::unordered_map<std::string, Slot, TextHash, std::equal_to<>> kept_;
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
