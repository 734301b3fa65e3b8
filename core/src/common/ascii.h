#pragma once
// ASCII-only case folding, for names compared "without regard to ASCII case"
// (file extensions, host names): other bytes, UTF-8 included, stay as they are.

#include <string>
#include <string_view>

namespace orl {

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace orl
