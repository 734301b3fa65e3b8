#pragma once

#include <string_view>

namespace database {

// `text` without the Unicode white space (the White_Space property) at
// either end. Bytes that are not UTF-8 stop the trimming where they stand.
std::string_view trim_white_space(std::string_view text);

}  // namespace database
