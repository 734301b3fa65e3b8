#pragma once
// How a stored phone or extension names a caller: by the ASCII digits of
// both texts, compared from their ends. The rule lives here once, for the
// SQL function that picks the rows and for the caller that ranks them.

#include <sqlite3.h>

#include <string_view>

namespace database {

enum class NumberMatch { None, Exact, Suffix };

// Exact when the stored text's digits are the wanted digits; Suffix when
// both have at least 4 digits and the shorter forms the end of the longer;
// None otherwise. `wanted_digits` holds digits only and is not empty.
NumberMatch match_number(std::string_view stored_text, std::string_view wanted_digits);

// `number_matches(phone, extension, wanted)` on the connection: 1 when the
// phone or the extension matches, exactly or by suffix, any of the wanted
// numbers, given as their digits separated by commas; 0 otherwise, and 0 for
// a phone or extension that is neither text nor NULL. Rows are filtered with
// it inside SQLite, so that the scan of a large directory hands back only
// the few rows that can name the caller. Answers SQLite's result code.
int register_number_match(sqlite3* connection);

}  // namespace database
