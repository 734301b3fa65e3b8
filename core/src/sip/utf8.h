#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sip {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

}  // namespace sip
