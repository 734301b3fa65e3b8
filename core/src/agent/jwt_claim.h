#pragma once
// One claim of a bearer token's payload, read without checking anything
// else of the token (not its signature, not its expiry): the login uses it
// to find the agent's company when the login reply names none.

#include <optional>
#include <string>
#include <string_view>

namespace agent {

// Base64 without padding, in the URL-safe alphabet or the standard one. A
// "=" anywhere, a length that cannot be whole bytes, or a last character
// with data bits set beyond the last byte makes it fail.
std::optional<std::string> decode_base64_unpadded(std::string_view text, bool url_safe);

// The claim as text: a string as it is, a number as the JSON writer writes
// it; none for any other value, a missing claim or an unreadable token.
std::optional<std::string> jwt_claim(std::string_view token, std::string_view name);

}  // namespace agent
