/*
 * Parses absolute URLs into their parts and writes them back in normalised form, in the manner of
 * the WHATWG URL Standard's state machine. parse() first strips the input through preprocess(),
 * then walks it byte by byte, collecting text in a buffer and moving between states for scheme,
 * authority, host, port, path, query and fragment. Host text goes through parse_host(), which
 * picks IPv6, opaque, IPv4 or domain handling and uses ICU for international names. Errors come
 * back as fixed texts in a Result, so a failed parse yields no partial Url. There is no base URL,
 * so an input without a scheme is refused. href() rebuilds the text from the stored parts, which
 * are already encoded and are not encoded again.
 */
#include "common/url.h"

#include <unicode/uidna.h>

#include <cstddef>
#include <memory>

#include <fmt/format.h>

namespace orl::url {
namespace {

// Marks the end of the input. Bytes are read as unsigned char, so they lie between 0 and 255 and
// cannot collide with it; this is also why the character tests below take an int.
constexpr int kEof = -1;

// Error texts that parse() hands to its caller; failures inside parse_host() are passed on with
// the same text.
constexpr const char* kRelativeWithoutBase = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainCharacter = "invalid domain character";
constexpr const char* kInvalidIdna = "invalid international domain name";

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }
// The caller must have checked is_hex() first; other characters give a meaningless number.
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    return to_lower(c) - 'a' + 10;
}

// Folds ASCII letters only, so the outcome does not depend on the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Returns at least one part, even for empty text, which lets callers use back() without a check.
// Empty parts are kept: "a..b" gives "a", "" and "b". The parts are views into `text` and must not
// outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The percent-encode sets, each a superset of the one before it except
// where noted; every byte outside printable ASCII is in all of them, which
// encodes a non-ASCII code point as its UTF-8 bytes.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so an escape already present in the input passes through unchanged
// and is not encoded twice.
bool in_set(unsigned char b, EncodeSet set) {
    if (b < 0x20 || b > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case EncodeSet::Query: return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
        case EncodeSet::SpecialQuery: return in_set(b, EncodeSet::Query) || b == '\'';
        case EncodeSet::Path:
            return in_set(b, EncodeSet::Query) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
        case EncodeSet::Userinfo:
            return in_set(b, EncodeSet::Path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
                   (b >= '[' && b <= '^') || b == '|';
    }
    return true;
}

// Writes the byte itself or its escape with uppercase digits: a space in a path becomes "%20". `c`
// must be a real byte, so callers rule out kEof beforehand.
void append_encoded(std::string& out, int c, EncodeSet set) {
    const auto b = static_cast<unsigned char>(c);
    if (!in_set(b, set)) {
        out += static_cast<char>(b);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
}

// A '%' that is not followed by two hex digits stays as it is: "a%41%zz" gives "aA%zz". The result
// may hold any byte, including NUL and '/', so a host must be checked after decoding and not
// before.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(static_cast<unsigned char>(text[i + 1])) &&
            is_hex(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool is_forbidden_host_byte(unsigned char b) {
    switch (b) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// '%' is refused here because the domain has been decoded already: one that is still present came
// from a broken or doubled escape.
bool is_forbidden_domain_byte(unsigned char b) {
    return is_forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// The escaped spellings count as dots too; otherwise "%2e%2e" would stay in the path as an
// ordinary segment instead of removing its parent.
bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
           equals_ignoring_case(segment, "%2e%2e");
}

// Accepts exactly two characters, with '|' as another spelling of ':'. The path state rewrites
// "C|" to "C:" before storing it.
bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_alpha(static_cast<unsigned char>(text[0])) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}

// --- IPv4 -----------------------------------------------------------------

// Decimal, "0x" hex or leading-zero octal; values are capped far above
// 2^32, which is all the callers compare against.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    // An empty part is no number, whereas a bare "0x" counts as 0 because its prefix is removed
    // first (see the second empty check below).
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    // Capping after each digit keeps the sum from overflowing however long the text is: at most
    // 2^40 * 16 + 15 is reached. The cap is still above the largest limit in parse_ipv4(), 2^32,
    // so a capped value is refused there.
    constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (const char ch : text) {
        const int c = static_cast<unsigned char>(ch);
        int digit;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        else if (radix == 10 && is_digit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        else return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > kCap) value = kCap;
    }
    return value;
}

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts as well.
bool ends_in_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // A last label of digits counts even when it is no valid number: "a.09" fails as octal, yet it
    // must end as an invalid IPv4 address and not pass as a domain name.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last one fills all the bytes that the others leave over.
// "127.1" therefore means 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    auto parts = split(text, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last of n parts may use 5 - n bytes: a single part must stay below 2^32, the last of two
    // below 2^24, the last of four below 256.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    // The leading parts take the high bytes in order. For "127.1" this adds 127 << 24 to the final
    // 1, giving 0x7F000001.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// --- IPv6 -----------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    std::optional<int> compress;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof; };

    // A leading colon is valid only as part of "::", since a single one would have no piece before
    // it.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        compress = ++piece_index;
    }
    while (at(pointer) != kEof) {
        // All eight pieces are filled but text remains. This check also keeps the writes to
        // `address` below within bounds.
        if (piece_index == 8) return std::nullopt;
        if (at(pointer) == ':') {
            // A second "::" would leave it open how many zeros each one stands for.
            if (compress) return std::nullopt;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_hex(at(pointer))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            // The digits were just read as hex, so step back and read them again as decimal.
            pointer -= static_cast<std::size_t>(length);
            // The address needs two free pieces, so at most six may come before it.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) ++pointer;
                    else return std::nullopt;
                }
                if (!is_digit(at(pointer))) return std::nullopt;
                while (is_digit(at(pointer))) {
                    const unsigned number = static_cast<unsigned>(at(pointer) - '0');
                    if (!ipv4_piece) ipv4_piece = number;
                    else if (*ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                // Two decimal numbers share one piece, the first in the high byte: "1.2" gives
                // 0x0102. The index therefore moves on only after the second and the fourth
                // number.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single colon at the end promises a piece that never comes. A closing "::" does not
            // fail here, because its second colon is handled at the top of the loop.
            if (at(pointer) == kEof) return std::nullopt;
        } else if (at(pointer) != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Moves the pieces read after "::" to the end and leaves zeros in the gap. For "1::2" the
        // pieces start as 1, 0, 2 with compress 2 and piece_index 3, so one swap exchanges pieces
        // 2 and 7 and gives 1:0:0:0:0:0:0:2.
        int swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::" all eight pieces must be written out.
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<int> compress;
    // Starting at 1 means that a lone zero piece is written as "0", and the strict comparison
    // below keeps the first of two equally long runs.
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out;
    bool ignore_zero = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress && *compress == i) {
            // A piece before the run has already written its own colon, so one more completes
            // "::". At the very start both are needed.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) out += ':';
    }
    return out;
}

// --- Hosts ----------------------------------------------------------------

struct IdnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 processing as browsers do it: non-transitional, bidi and joiner
// checks on, STD3 rules, hyphen checks and DNS length checks off.
orl::Result<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = true;
    for (const char ch : domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    // Plain ASCII names only need lowercasing and skip ICU. A name with an "xn--" label still goes
    // through it, because the encoded label has to be checked.
    if (ascii) {
        std::string lowered;
        lowered.reserve(domain.size());
        for (const char ch : domain) lowered += to_lower(static_cast<unsigned char>(ch));
        bool has_ace_label = false;
        for (const auto label : split(lowered, '.')) has_ace_label = has_ace_label || label.starts_with("xn--");
        if (!has_ace_label) {
            if (lowered.empty()) return orl::make_error(kEmptyHost);
            return lowered;
        }
    }

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaDeleter> idna(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status));
    if (U_FAILURE(status)) return orl::make_error(kInvalidIdna);

    // A first guess at the space needed. When it is too small, ICU reports the required length and
    // the second attempt uses exactly that.
    std::string out(domain.size() * 4 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions do nothing when they are handed a failed status, so the overflow of the
        // first attempt must be cleared before the second.
        status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length =
            uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                   static_cast<std::int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return orl::make_error(kInvalidIdna);
        // Findings about empty labels, lengths and hyphens are tolerated. Other findings, such as
        // disallowed characters or bidi violations, refuse the name.
        constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        if ((info.errors & ~kIgnored) != 0) return orl::make_error(kInvalidIdna);
        out.resize(static_cast<std::size_t>(length));
        // A name can consist solely of characters that the mapping drops, such as a soft hyphen,
        // and then nothing is left to serve as a host.
        if (out.empty()) return orl::make_error(kInvalidIdna);
        return out;
    }
    return orl::make_error(kInvalidIdna);
}

// `is_opaque` is set for schemes that are not special; their hosts are only escaped, never
// decoded, lowercased or read as IPv4. A bracketed IPv6 address is recognised for either kind.
orl::Result<Host> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return orl::make_error(kInvalidIpv6);
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return orl::make_error(kInvalidIpv6);
        Host host{HostKind::IPv6, serialize_ipv6(*address)};
        host.ipv6 = *address;
        return host;
    }
    if (is_opaque) {
        if (input.empty()) return Host{HostKind::Empty, ""};
        Host host{HostKind::Opaque, ""};
        for (const char ch : input) {
            // Such a byte is refused rather than escaped, since it would delimit another part of
            // the URL.
            if (is_forbidden_host_byte(static_cast<unsigned char>(ch))) return orl::make_error(kInvalidDomainCharacter);
            append_encoded(host.text, static_cast<unsigned char>(ch), EncodeSet::C0Control);
        }
        return host;
    }
    // The order matters: decoding comes first so that escaped letters are normalised too, and the
    // forbidden bytes are looked for afterwards, so "a%2Fb" is refused for its slash. The IPv4
    // test runs last because the mapping can turn other digit forms into ASCII digits.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii.error();
    for (const char ch : *ascii)
        if (is_forbidden_domain_byte(static_cast<unsigned char>(ch))) return orl::make_error(kInvalidDomainCharacter);
    if (ends_in_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) return orl::make_error(kInvalidIpv4);
        Host host{HostKind::IPv4, serialize_ipv4(*address)};
        host.ipv4 = *address;
        return host;
    }
    return Host{HostKind::Domain, std::move(*ascii)};
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// wherever they are.
std::string preprocess(std::string_view input) {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
    return out;
}

void shorten_path(Url& url) {
    auto& path = url.path_segments;
    if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
}

// The states of parse(). Each one handles the byte at the pointer and may move the pointer back so
// that the next state sees the same byte again.
enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

}  // namespace

// `text` holds an IPv6 address without its brackets, which are added here so that its colons are
// not taken for a port.
std::string Host::serialize() const { return kind == HostKind::IPv6 ? "[" + text + "]" : text; }

// "file" is special but has no port, so like unknown schemes it gives none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// Still none when the URL names no port and its scheme has no default.
std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

// A list with one empty segment gives "/", while an empty list gives an empty text; the two are
// different paths.
std::string Url::pathname() const {
    if (has_opaque_path) return opaque_path;
    std::string out;
    for (const auto& segment : path_segments) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // A password without a user name is still written, as ":password@".
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += host->serialize();
        if (port) out += fmt::format(":{}", *port);
    } else if (!has_opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
        // Keeps "web+demo:/.//not-a-host/" from reading back as a host.
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

orl::Result<Url> parse(std::string_view raw_input) {
    const std::string input = preprocess(raw_input);
    // Signed, because states step the pointer back and `pointer` may be compared and moved below
    // the current position without wrapping round.
    const auto size = static_cast<std::ptrdiff_t>(input.size());
    auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
    };

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    bool special = false;

    // Each turn reads one position, including one past the end, where `c` is kEof and the current
    // state finishes its part. A state that wants the next one to see the same byte does
    // --pointer, which cancels the loop's increment.
    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const int c = at(pointer);
        switch (state) {
            case State::SchemeStart:
                if (!is_alpha(c)) return orl::make_error(kRelativeWithoutBase);
                buffer += to_lower(c);
                state = State::Scheme;
                break;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower(c);
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = url.is_special();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (special) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (at(pointer + 1) == '/') {
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        url.has_opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    return orl::make_error(kRelativeWithoutBase);
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && at(pointer + 1) == '/') ++pointer;
                else --pointer;
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // A second '@' shows that the earlier one belonged to the credentials, so it
                    // is put back in escaped form: "a@b@h" gives the user name "a%40b" and the
                    // host "h".
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (const char ch : buffer) {
                        // Only the first colon separates the user name from the password. Later
                        // ones are part of the password and get escaped.
                        if (ch == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username,
                                       static_cast<unsigned char>(ch), EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    // Credentials must be followed by a host, whatever the scheme.
                    if (at_sign_seen && buffer.empty()) return orl::make_error(kEmptyHost);
                    // The buffer turned out to be the host and port, so go back to its first byte
                    // and read it again. With "host" in the buffer at the final '/', the pointer
                    // moves back 5 and the loop's increment puts it on 'h'.
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Host:
                // Colons inside brackets belong to an IPv6 address and do not start a port.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return orl::make_error(kEmptyHost);
                    auto host = parse_host(buffer, !special);
                    if (!host) return host.error();
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
                    if (special && buffer.empty()) return orl::make_error(kEmptyHost);
                    auto host = parse_host(buffer, !special);
                    if (!host) return host.error();
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    // A colon without digits is accepted and leaves the port unset.
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (const char digit : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                            // Checked at every digit, so a long run of digits cannot overflow
                            // `port`. Leading zeros do no harm: "0080" is 80.
                            if (port > 65535) return orl::make_error(kInvalidPort);
                        }
                        if (default_port(url.scheme) == port) url.port.reset();
                        else url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --pointer;
                } else {
                    return orl::make_error(kInvalidPort);
                }
                break;

            case State::File:
                // A file URL always gets a host, empty at first, so that href() writes "//" even
                // for "file:/x".
                url.host = Host{HostKind::Empty, ""};
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // "file://C:/x": the drive letter is the first path
                        // segment, not a host; the buffer carries it over.
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host = Host{HostKind::Empty, ""};
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return host.error();
                        // For file URLs "localhost" means the same as no host, so both spellings
                        // end up equal.
                        if (host->kind == HostKind::Domain && host->text == "localhost") *host = Host{HostKind::Empty, ""};
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::PathStart:
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --pointer;
                }
                break;

            case State::Path: {
                const bool slash = c == '/' || (special && c == '\\');
                if (c == kEof || slash || c == '?' || c == '#') {
                    // Dot segments are resolved as they complete. One that ends the path leaves an
                    // empty segment to keep the trailing slash: "/a/b/.." becomes "/a/", whereas
                    // in "/a/../b" the following slash makes that unnecessary.
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) url.path_segments.emplace_back();
                    } else if (is_single_dot(buffer)) {
                        if (!slash) url.path_segments.emplace_back();
                    } else {
                        // Only the first segment of a file path can be a drive letter. Storing it
                        // with ':' lets shorten_path() recognise and keep it.
                        if (url.scheme == "file" && url.path_segments.empty() && is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.path_segments.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    append_encoded(buffer, c, EncodeSet::Path);
                }
                break;
            }

            case State::OpaquePath:
                if (c == '?') {
                    url.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c == ' ') {
                    const int next = at(pointer + 1);
                    // Only the space directly before '?' or '#' is escaped. If the query or
                    // fragment were later removed, a bare one would end the URL and be stripped on
                    // the next parse.
                    url.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
                } else if (c != kEof) {
                    append_encoded(url.opaque_path, c, EncodeSet::C0Control);
                }
                break;

            case State::Query:
                if (c == '#' || c == kEof) {
                    // Special schemes escape the single quote as well. The states that lead here
                    // have already created `url.query`, so "?" with nothing after it gives an
                    // empty query and not an absent one.
                    const EncodeSet set = special ? EncodeSet::SpecialQuery : EncodeSet::Query;
                    for (const char ch : buffer) append_encoded(*url.query, static_cast<unsigned char>(ch), set);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Fragment:
                // A further '#' is ordinary text here and is kept unescaped.
                if (c != kEof) append_encoded(*url.fragment, c, EncodeSet::Fragment);
                break;
        }
        // Tested after the switch so that the end of the input is handled once by the current
        // state. A state that stepped back there has lowered the pointer below `size`, which gives
        // its successor a turn at kEof too.
        if (pointer >= size) break;
    }
    return url;
}

}  // namespace orl::url
