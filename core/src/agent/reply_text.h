#pragma once
// Reply bodies as text for log lines and error texts: the strict UTF-8
// check, cutting after a number of characters (code points, never inside
// one), and the decoding of a failure body by the character set its
// Content-Type names.

#include <cstddef>
#include <string>
#include <string_view>

namespace agent {

bool is_utf8(std::string_view bytes);

// The first `count` code points of a UTF-8 text; a shorter text whole.
std::string first_chars(std::string_view utf8, std::size_t count);

// The body as UTF-8 text: windows-1252 for the labels that name it (latin1,
// iso-8859-1, us-ascii, ...), UTF-8 for every other label or none; bytes
// that do not decode become U+FFFD.
std::string body_text(std::string_view bytes, std::string_view content_type);

}  // namespace agent
