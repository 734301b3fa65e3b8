#include "agent/reply_text.h"

#include <array>
#include <cstdint>

#include "sip/utf8.h"

namespace agent {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string charset_of(std::string_view content_type) {
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = content_type.substr(at + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = trim_blanks(rest.substr(0, next));
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && lower_ascii(trim_blanks(param.substr(0, eq))) == "charset") {
            std::string_view value = trim_blanks(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return lower_ascii(value);
        }
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return "";
}

// The labels under which the Encoding Standard decodes windows-1252.
bool names_windows_1252(const std::string& label) {
    static constexpr std::array<std::string_view, 17> kLabels = {
        "ansi_x3.4-1968", "ascii",      "cp1252",          "cp819", "csisolatin1",  "ibm819",
        "iso-8859-1",     "iso-ir-100", "iso8859-1",       "iso88591", "iso_8859-1", "iso_8859-1:1987",
        "l1",             "latin1",     "us-ascii",        "windows-1252", "x-cp1252"};
    for (auto known : kLabels)
        if (label == known) return true;
    return false;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string decode_windows_1252(std::string_view bytes) {
    // 0x80 to 0x9F; the five holes map to the C1 controls, as the standard has it.
    static constexpr std::array<std::uint16_t, 32> kHigh = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        append_utf8(out, b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : b);
    }
    return out;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = sip::utf8_sequence_length(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string first_chars(std::string_view utf8, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < utf8.size(); ++taken) {
        const std::size_t length = sip::utf8_sequence_length(utf8, at);
        at += length == 0 ? 1 : length;
    }
    return std::string(utf8.substr(0, at));
}

std::string body_text(std::string_view bytes, std::string_view content_type) {
    if (names_windows_1252(charset_of(content_type))) return decode_windows_1252(bytes);
    return sip::utf8_lossy(bytes);
}

}  // namespace agent
