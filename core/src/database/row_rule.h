#pragma once
// The row rule: how every list operation of the store turns result rows into
// records. Each column is read with one kind (required text, optional text,
// 32-bit integer, 64-bit integer, boolean); a column of another storage class
// or an integer out of range is an error, and the first bad row fails the
// whole list, so callers never see a partial list.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "database/statement.h"

namespace database {

// Reads the columns of the statement's current row. The first broken column
// is kept; reads after it return empty values, and the caller checks error()
// once the whole row has been read.
class RowReader {
public:
    explicit RowReader(sqlite3_stmt* stmt) : stmt_(stmt) {}

    std::string text(int index);
    std::optional<std::string> optional_text(int index);
    std::int32_t i32(int index);
    std::int64_t i64(int index);
    // Read as a 32-bit integer; anything but 0 is true.
    bool boolean(int index) { return i32(index) != 0; }

    const std::optional<orl::Error>& error() const { return error_; }

private:
    bool has_type(int index, int expected);
    std::string column_text(int index) const;

    sqlite3_stmt* stmt_;
    std::optional<orl::Error> error_;
};

// Steps `statement` to its end and maps every row with `map_row(RowReader&)`.
template <class Row, class MapRow>
orl::Result<std::vector<Row>> collect_rows(Statement& statement, MapRow&& map_row) {
    std::vector<Row> rows;
    for (;;) {
        auto has_row = statement.step();
        if (!has_row) return has_row.error();
        if (!*has_row) return rows;
        RowReader reader(statement.handle());
        Row row = map_row(reader);
        if (reader.error()) return *reader.error();
        rows.push_back(std::move(row));
    }
}

}  // namespace database
