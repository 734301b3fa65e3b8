#include "database/number_match.h"

#include <cstddef>

namespace database {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::size_t kSuffixDigits = 4;

std::string_view value_text(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const int size = sqlite3_value_bytes(value);
    return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

void number_matches(sqlite3_context* context, int, sqlite3_value** values) {
    std::string_view stored[2];
    for (int i = 0; i < 2; ++i) {
        const int type = sqlite3_value_type(values[i]);
        // Another storage class makes the row unreadable: it names nobody.
        if (type != SQLITE_NULL && type != SQLITE_TEXT) return sqlite3_result_int(context, 0);
        if (type == SQLITE_TEXT) stored[i] = value_text(values[i]);
    }
    std::string_view wanted = value_text(values[2]);
    while (!wanted.empty()) {
        const std::size_t comma = wanted.find(',');
        const std::string_view one = wanted.substr(0, comma);
        wanted = comma == std::string_view::npos ? std::string_view() : wanted.substr(comma + 1);
        if (one.empty()) continue;
        for (const std::string_view text : stored)
            if (!text.empty() && match_number(text, one) != NumberMatch::None) return sqlite3_result_int(context, 1);
    }
    sqlite3_result_int(context, 0);
}

}  // namespace

NumberMatch match_number(std::string_view stored_text, std::string_view wanted_digits) {
    std::size_t stored = stored_text.size();
    std::size_t wanted = wanted_digits.size();
    std::size_t common = 0;
    for (;;) {
        while (stored > 0 && !is_digit(stored_text[stored - 1])) --stored;
        if (stored == 0 || wanted == 0) break;
        if (stored_text[stored - 1] != wanted_digits[wanted - 1]) return NumberMatch::None;
        --stored, --wanted, ++common;
    }
    std::size_t stored_digits = common;
    for (std::size_t i = 0; i < stored; ++i) stored_digits += is_digit(stored_text[i]);
    if (stored_digits == common && wanted == 0) return NumberMatch::Exact;
    if (stored_digits >= kSuffixDigits && wanted_digits.size() >= kSuffixDigits) return NumberMatch::Suffix;
    return NumberMatch::None;
}

int register_number_match(sqlite3* connection) {
    // Direct only: a trigger or view written into the file by someone else
    // cannot call it.
    return sqlite3_create_function_v2(connection, "number_matches", 3,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                      &number_matches, nullptr, nullptr, nullptr);
}

}  // namespace database
