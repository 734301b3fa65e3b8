#include "database/input_checks.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace database {
namespace {

constexpr std::size_t kMaxDestinationBytes = 256;
constexpr std::size_t kMaxDtmfBytes = 64;
constexpr std::size_t kMaxHostBytes = 253;
// An IPv6 literal is at most 45 characters (with an embedded IPv4 tail).
constexpr std::size_t kMaxIpv6LiteralBytes = 45;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters that would end or break out of a header line, a URI or a quoted
// header value wherever the destination is written.
bool is_forbidden_in_destination(char c) {
    switch (c) {
        case '\0': case '\n': case '\r': case ' ': case '"': case '<': case '>': case '\\': return true;
        default: return false;
    }
}

bool is_number_char(char c) {
    if (is_digit(c)) return true;
    switch (c) {
        case '#': case '(': case ')': case '*': case '+': case '-': case '.': return true;
        default: return false;
    }
}

bool is_sip_user_char(char c) {
    if (is_letter(c) || is_digit(c)) return true;
    switch (c) {
        case '!': case '%': case '\'': case '(': case ')': case '*':
        case '+': case '-': case '.': case '_': case '~':
            return true;
        default:
            return false;
    }
}

bool is_label_char(char c) { return is_letter(c) || is_digit(c) || c == '-'; }

bool is_dtmf_char(char c) {
    return is_digit(c) || c == '*' || c == '#' || c == ',' || (c >= 'A' && c <= 'D') ||
           (c >= 'a' && c <= 'd');
}

// Dotted labels of letters, digits and '-'; a dotted-decimal IPv4 address
// passes as a name made of digit labels.
bool is_valid_host_name(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.back() == '-') return false;
    std::size_t label_length = 0;
    for (char c : name) {
        if (c == '.') {
            if (label_length == 0) return false;
            label_length = 0;
        } else if (is_label_char(c)) {
            ++label_length;
        } else {
            return false;
        }
    }
    return label_length != 0;
}

bool is_valid_ipv6_literal(std::string_view address) {
    if (address.empty() || address.size() > kMaxIpv6LiteralBytes) return false;
    // inet_pton wants a terminated string; the literal is short, so a stack
    // buffer avoids an allocation.
    char buffer[kMaxIpv6LiteralBytes + 1];
    address.copy(buffer, address.size());
    buffer[address.size()] = '\0';
    in6_addr parsed{};
    return inet_pton(AF_INET6, buffer, &parsed) == 1;
}

// 1 to 5 digits with a value of 1 to 65535.
bool is_valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    std::uint32_t value = 0;
    for (char c : port) {
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// A host with an optional ":port", and nothing else, as an outbound proxy
// names it. The whole text is read, so whatever follows the host (a second
// colon, a '>' or a parameter) cannot slip through unexamined.
bool is_valid_host_and_port(std::string_view text) {
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        if (!is_valid_ipv6_literal(text.substr(1, close - 1))) return false;
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        if (!is_valid_host_name(text.substr(0, colon))) return false;
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    }
    return rest.empty() || (rest.front() == ':' && is_valid_port(rest.substr(1)));
}

bool is_host_name_char(char c) { return is_label_char(c) || c == '.'; }

orl::Status validate_sip_uri(std::string_view remainder) {
    const auto uri = remainder.substr(0, remainder.find(';'));
    const auto at = uri.rfind('@');
    const auto user = at == std::string_view::npos ? std::string_view{} : uri.substr(0, at);
    const auto host = at == std::string_view::npos ? uri : uri.substr(at + 1);

    for (char c : user) {
        if (!is_sip_user_char(c)) return orl::make_error("sip user has invalid characters");
    }
    if (host.empty()) return orl::make_error("sip host missing");
    // The port is the stack's to read; only the name is held to its characters.
    const auto name = host.substr(0, host.find(':'));
    const bool dashed_end = !name.empty() && (name.front() == '-' || name.back() == '-');
    if (dashed_end || !std::all_of(name.begin(), name.end(), is_host_name_char)) {
        return orl::make_error("sip host has invalid characters");
    }
    return {};
}

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3261's unreserved characters.
bool is_unreserved(char c) {
    if (is_letter(c) || is_digit(c)) return true;
    switch (c) {
        case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')': return true;
        default: return false;
    }
}

// Every character passes `allowed` or belongs to a "%" escape of two hex digits.
template <class Allowed>
bool is_escaped_text(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (allowed(text[i])) continue;
        if (text[i] != '%' || i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

// user [":" password] of a SIP URI's userinfo, before its "@".
bool is_valid_userinfo(std::string_view userinfo) {
    if (userinfo.empty()) return false;
    return is_escaped_text(userinfo, [](char c) {
        return is_unreserved(c) || c == '&' || c == '=' || c == '+' || c == '$' || c == ',' || c == ';' || c == '?' ||
               c == '/' || c == ':';
    });
}

// ";" pname ["=" pvalue], repeated; each of one or more paramchars.
bool is_valid_uri_parameters(std::string_view params) {
    const auto paramchar = [](char c) {
        return is_unreserved(c) || c == '[' || c == ']' || c == '/' || c == ':' || c == '&' || c == '+' || c == '$';
    };
    while (!params.empty()) {
        if (params.front() != ';') return false;
        params.remove_prefix(1);
        const auto end = params.find(';');
        const auto param = params.substr(0, end);
        const auto equals = param.find('=');
        const auto name = param.substr(0, equals);
        if (name.empty() || !is_escaped_text(name, paramchar)) return false;
        if (equals != std::string_view::npos) {
            const auto value = param.substr(equals + 1);
            if (value.empty() || !is_escaped_text(value, paramchar)) return false;
        }
        params = end == std::string_view::npos ? std::string_view{} : params.substr(end);
    }
    return true;
}

// hname "=" hvalue, joined by "&".
bool is_valid_uri_headers(std::string_view headers) {
    const auto hnvchar = [](char c) {
        return is_unreserved(c) || c == '[' || c == ']' || c == '/' || c == '?' || c == ':' || c == '+' || c == '$';
    };
    while (true) {
        const auto end = headers.find('&');
        const auto header = headers.substr(0, end);
        const auto equals = header.find('=');
        if (equals == std::string_view::npos || equals == 0) return false;
        if (!is_escaped_text(header.substr(0, equals), hnvchar) || !is_escaped_text(header.substr(equals + 1), hnvchar))
            return false;
        if (end == std::string_view::npos) return true;
        headers.remove_prefix(end + 1);
    }
}

// Decodes one well-formed UTF-8 sequence at the front of `text`: no overlong
// forms, no surrogates, nothing above U+10FFFF. Gives the code point and the
// sequence length, or nothing when the first byte does not start one.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

std::optional<Decoded> decode_utf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};

    std::size_t length = 0;
    char32_t code_point = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return std::nullopt;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    return Decoded{code_point, length};
}

// The embeddings, overrides and isolates reorder the text around them, so a
// name holding them could read as another number.
bool is_direction_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool is_dropped_from_display(char32_t c) {
    if (c == U'\t') return false;
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'<' || c == U'>' || is_direction_control(c);
}

}  // namespace

orl::Status validate_destination(std::string_view destination) {
    if (destination.empty() || destination.size() > kMaxDestinationBytes) {
        return orl::make_error("invalid destination length");
    }
    for (char c : destination) {
        if (is_forbidden_in_destination(c)) {
            return orl::make_error("destination contains forbidden characters");
        }
    }
    if (destination.starts_with("sip:")) return validate_sip_uri(destination.substr(4));
    if (destination.starts_with("sips:")) return validate_sip_uri(destination.substr(5));
    for (char c : destination) {
        if (!is_number_char(c)) return orl::make_error("destination must be a number or sip URI");
    }
    return {};
}

orl::Status validate_dtmf(std::string_view digits) {
    if (digits.empty() || digits.size() > kMaxDtmfBytes) {
        return orl::make_error("invalid dtmf length");
    }
    for (char c : digits) {
        if (!is_dtmf_char(c)) return orl::make_error("dtmf contains forbidden characters");
    }
    return {};
}

bool is_valid_stun_host(std::string_view text) {
    if (text.empty() || text.size() > kMaxHostBytes) return false;
    // Whatever follows the first colon is the caller's to read.
    return is_valid_host_name(text.substr(0, text.find(':')));
}

bool is_valid_sip_domain(std::string_view text) {
    return !text.empty() && text.size() <= kMaxHostBytes && is_valid_host_and_port(text);
}

bool has_control_characters(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

bool is_valid_outbound_proxy(std::string_view text) {
    if (has_control_characters(text)) return false;
    // Controls are refused already, so the only white space left is the blank.
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return true;
    if (text.starts_with("sips:")) text.remove_prefix(5);
    else if (text.starts_with("sip:")) text.remove_prefix(4);

    // Neither parameters nor headers may hold an "@": the last one ends the user part.
    const auto at = text.rfind('@');
    std::string_view rest = text;
    if (at != std::string_view::npos) {
        if (!is_valid_userinfo(text.substr(0, at))) return false;
        rest = text.substr(at + 1);
    }
    const auto question = rest.find('?');
    if (question != std::string_view::npos && !is_valid_uri_headers(rest.substr(question + 1))) return false;
    rest = rest.substr(0, question);
    const auto semicolon = rest.find(';');
    if (!is_valid_host_and_port(rest.substr(0, semicolon))) return false;
    return semicolon == std::string_view::npos || is_valid_uri_parameters(rest.substr(semicolon));
}

bool is_valid_voicemail_uri(std::string_view text) {
    if (has_control_characters(text)) return false;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return true;
    // Unlike a proxy's host, a bare text here would more likely be a number
    // typed in the wrong field than an address.
    if (!text.starts_with("sip:") && !text.starts_with("sips:")) return false;
    return is_valid_outbound_proxy(text);
}

std::string sanitize_display_text(std::string_view text, std::size_t limit) {
    std::string result;
    // Each kept character takes at most four bytes, and never more than the text has.
    result.reserve(limit < text.size() / 4 ? limit * 4 : text.size());
    std::size_t kept = 0;
    std::size_t pos = 0;
    while (kept < limit && pos < text.size()) {
        const auto decoded = decode_utf8(text.substr(pos));
        if (!decoded) {
            // A byte that starts no well-formed sequence is dropped alone, so
            // the walk resynchronises on the next byte.
            ++pos;
            continue;
        }
        if (!is_dropped_from_display(decoded->code_point)) {
            result.append(text.substr(pos, decoded->length));
            ++kept;
        }
        pos += decoded->length;
    }
    return result;
}

}  // namespace database
