#pragma once

#include <string>
#include <string_view>

namespace sip {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace sip
