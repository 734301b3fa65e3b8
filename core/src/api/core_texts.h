#pragma once
// The core's refusal texts as a contract: every text a command may answer
// with, named, as the pattern the page matches (each "{}" a value the core
// fills in). The page translates the ones it knows, in this table's order,
// the first match winning, so a narrower pattern comes before a wider one
// that would also match. A text written at an error site of the core that is
// not here fails the core's text guard; every text stays byte for byte, as
// callers and the log match it.

#include <span>
#include <string_view>

namespace api {

struct CoreText {
    std::string_view name;  // the page's key of its translation; wordings of one meaning share it
    std::string_view pattern;
    // The place ("{}", counted from 0) that holds a status number the page
    // may act on (the stack's, an HTTP server's); -1: none.
    int status_at = -1;
};

std::span<const CoreText> core_texts();

}  // namespace api
