#include "sip/stack/replaces.h"

#include <string_view>
#include <vector>

#include "common/ascii.h"

namespace sipstack {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_digit(s[i + 1]);
        const int lo = hex_digit(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char c = static_cast<char>(hi * 16 + lo);
        // A line break or NUL inside a header value would end the header.
        if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

constexpr std::size_t kMaxId = 256;

bool is_token_char(char c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

// RFC 3261's word: a token's characters and a few separators, which a Call-ID may hold.
bool is_word_char(char c) { return is_token_char(c) || std::string_view("()<>:\\\"/[]?{}").find(c) != std::string_view::npos; }

template <typename Pred>
bool all_of(std::string_view s, Pred pred) {
    if (s.empty() || s.size() > kMaxId) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

}  // namespace

std::optional<std::string> print_replaces(const ReplacesTarget& target) {
    // '@' splits a Call-ID into two words.
    const auto at = target.call_id.find('@');
    const bool call_id_ok =
        all_of(target.call_id.substr(0, at), is_word_char) &&
        (at == std::string::npos || all_of(std::string_view(target.call_id).substr(at + 1), is_word_char));
    if (!call_id_ok || !all_of(target.to_tag, is_token_char) || !all_of(target.from_tag, is_token_char))
        return std::nullopt;
    std::string out = target.call_id + ";to-tag=" + target.to_tag + ";from-tag=" + target.from_tag;
    if (target.early_only) out += ";early-only";
    return out;
}

std::optional<ReplacesTarget> parse_replaces(std::string_view value) {
    const auto parts = split(trim(value), ';');
    ReplacesTarget target;
    target.call_id = std::string(trim(parts.front()));
    bool has_to = false, has_from = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view param = trim(parts[i]);
        const auto eq = param.find('=');
        const std::string_view name = trim(param.substr(0, eq));
        const std::string_view val = eq == std::string_view::npos ? std::string_view() : trim(param.substr(eq + 1));
        if (orl::ascii_iequals(name, "to-tag")) {
            target.to_tag = std::string(val);
            has_to = true;
        } else if (orl::ascii_iequals(name, "from-tag")) {
            target.from_tag = std::string(val);
            has_from = true;
        } else if (orl::ascii_iequals(name, "early-only")) {
            target.early_only = true;
        }
    }
    if (target.call_id.empty() || target.call_id.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
    if (!has_to || !has_from || target.to_tag.empty() || target.from_tag.empty()) return std::nullopt;
    return target;
}

std::optional<std::string> refer_to_replaces(std::string_view headers) {
    std::string replaces;
    if (headers.empty()) return replaces;
    for (std::string_view header : split(headers, '&')) {
        const auto eq = header.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        auto name = unescape(header.substr(0, eq));
        if (!name || !orl::ascii_iequals(*name, "Replaces") || !replaces.empty()) return std::nullopt;
        auto value = unescape(header.substr(eq + 1));
        if (!value || value->empty()) return std::nullopt;
        replaces = std::move(*value);
    }
    return replaces;
}

}  // namespace sipstack
