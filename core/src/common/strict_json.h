#pragma once
// The reader for JSON texts that come from outside the process: requests on
// every transport, and the replies of the servers the program talks to. It
// refuses what a lenient reader would quietly reinterpret (a key given twice
// in one object, of which only one would survive) and what would exhaust the
// stack of whoever walks the value later (nesting without bound). It never
// recurses itself, so even a text of a million opening brackets is read and
// refused in constant stack space.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace orl {

// Arrays and objects may nest this many levels; one more is refused.
inline constexpr std::size_t kMaxJsonDepth = 127;

struct JsonReadFailure {
    enum class Kind {
        Syntax,        // not one JSON text (the parser's own message)
        DuplicateKey,  // "duplicate key `name`"
        TooDeep,       // "nesting deeper than 127 levels"
    };
    Kind kind = Kind::Syntax;
    std::string message;
};

// One whole JSON text (blanks around it allowed), or why it was refused.
std::variant<nlohmann::json, JsonReadFailure> read_json_strict(std::string_view text);

// The member `key` of a text whose top level is an object, read even when
// the rest of the text is refused for a repeated key or its depth: an
// answer can then still name the request it refuses. None when the text is
// not JSON at all, its top level is not an object, the member is absent or
// given twice, or the member's own value is refused.
std::optional<nlohmann::json> top_level_member(std::string_view text, std::string_view key);

}  // namespace orl
