#include "database/row_rule.h"

#include <limits>

#include <fmt/format.h>

namespace database {
namespace {

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

}  // namespace

bool RowReader::has_type(int index, int expected) {
    if (error_) return false;
    const int actual = sqlite3_column_type(stmt_, index);
    if (actual == expected) return true;
    const char* name = sqlite3_column_name(stmt_, index);
    error_ = orl::make_error(fmt::format("Invalid column type {} at index: {}, name: {}", storage_class_name(actual),
                                         index, name != nullptr ? name : ""));
    return false;
}

std::string RowReader::column_text(int index) const {
    // The text pointer first, then its length: that order keeps the length
    // that of the text form the pointer refers to.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    return data != nullptr ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string RowReader::text(int index) {
    if (!has_type(index, SQLITE_TEXT)) return {};
    return column_text(index);
}

std::optional<std::string> RowReader::optional_text(int index) {
    if (error_ || sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
    if (!has_type(index, SQLITE_TEXT)) return std::nullopt;
    return column_text(index);
}

std::int64_t RowReader::i64(int index) {
    if (!has_type(index, SQLITE_INTEGER)) return 0;
    return sqlite3_column_int64(stmt_, index);
}

std::int32_t RowReader::i32(int index) {
    if (!has_type(index, SQLITE_INTEGER)) return 0;
    const std::int64_t value = sqlite3_column_int64(stmt_, index);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        error_ = orl::make_error(fmt::format("Integer {} out of range at index {}", value, index));
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace database
