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
    // DuplicateKey: the key given twice, for a caller that may name it.
    std::string key;
};

// One whole JSON text (blanks around it allowed), or why it was refused.
std::variant<nlohmann::json, JsonReadFailure> read_json_strict(std::string_view text);

// How a reply reader treats a key given twice in one object.
enum class RepeatedKeys { Refuse, KeepLast };

// One whole JSON reply of a server. Only blank, tab, line feed and carriage
// return may stand around it (a byte-order mark is refused), nesting is
// limited as above, and a repeated key is refused or keeps its last value.
// The failure texts never quote the text: a reply may carry a token or a
// password next to its fault, and these texts reach logs and the user. A
// syntax fault is named by its byte offset.
std::variant<nlohmann::json, JsonReadFailure> read_json_reply(std::string_view text, RepeatedKeys repeated);

// The member `key` of a text whose top level is an object, read even when
// the rest of the text is refused for a repeated key or its depth: an
// answer can then still name the request it refuses. None when the text is
// not JSON at all, its top level is not an object, the member is absent or
// given twice, or the member's own value is refused.
std::optional<nlohmann::json> top_level_member(std::string_view text, std::string_view key);

// Reading a document once it is read: the member `key` of an object, null
// when `object` is no object or has no such member.
const nlohmann::json* json_member(const nlohmann::json& object, const char* key);
// The member as text; none when it is absent or no string.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key);

}  // namespace orl
