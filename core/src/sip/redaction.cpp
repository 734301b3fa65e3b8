#include "sip/redaction.h"

#include <array>

namespace sip {
namespace {

// Canonical spelling; a match is written out this way whatever its case was.
constexpr std::array<std::string_view, 5> kSecretPrefixes = {
    "Authorization:", "Proxy-Authorization:", "WWW-Authenticate:", "Proxy-Authenticate:",
    "a=crypto:",
};

constexpr std::string_view kRedacted = " [REDACTED]";

// Length of the Unicode white space character (ASCII or UTF-8) at the front
// of `text`, or 0 when it starts with none.
std::size_t white_space_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    switch (byte(0)) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
            return 1;
        case 0xC2:  // U+0085, U+00A0
            if (text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
            return 0;
        case 0xE1:  // U+1680
            if (text.size() >= 3 && byte(1) == 0x9A && byte(2) == 0x80) return 3;
            return 0;
        case 0xE2:
            if (text.size() < 3) return 0;
            if (byte(1) == 0x80) {
                const unsigned char last = byte(2);
                // U+2000..U+200A, U+2028, U+2029, U+202F
                if ((last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 ||
                    last == 0xAF) {
                    return 3;
                }
                return 0;
            }
            if (byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
            return 0;
        case 0xE3:  // U+3000
            if (text.size() >= 3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
            return 0;
        default:
            return 0;
    }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Byte comparison that folds ASCII letters only, so a multi-byte character
// can never match a letter of the prefix.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
    }
    return true;
}

void append_line(std::string& out, std::string_view line) {
    std::size_t indent = 0;
    while (indent < line.size()) {
        const std::size_t length = white_space_length(line.substr(indent));
        if (length == 0) break;
        indent += length;
    }
    const auto content = line.substr(indent);
    for (auto prefix : kSecretPrefixes) {
        if (!starts_with_ignoring_ascii_case(content, prefix)) continue;
        out.append(line.substr(0, indent));
        out.append(prefix);
        out.append(kRedacted);
        if (line.ends_with("\r\n")) out.append("\r\n");
        else if (line.ends_with('\n')) out.push_back('\n');
        return;
    }
    out.append(line);
}

}  // namespace

std::string redact_auth_headers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        const auto newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        append_line(out, text.substr(start, end - start));
        start = end;
    }
    return out;
}

}  // namespace sip
