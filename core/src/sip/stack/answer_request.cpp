#include "sip/stack/answer_request.h"

#include <charconv>

#include "common/ascii.h"

namespace sipstack {
namespace {

constexpr std::size_t kMaxParams = 16;

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The pieces of `s` between the separators that stand outside quotes (and,
// when `angles`, outside <...>), at most `max` of them.
std::vector<std::string_view> split(std::string_view s, char sep, bool angles, std::size_t max) {
    std::vector<std::string_view> parts;
    bool quoted = false, escaped = false;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size() && parts.size() < max; ++i) {
        const char c = s[i];
        if (quoted) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (angles && c == '<') {
            ++depth;
        } else if (angles && c == '>' && depth > 0) {
            --depth;
        } else if (c == sep && depth == 0) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() < max) parts.push_back(s.substr(std::min(start, s.size())));
    return parts;
}

// A parameter's value without its quotes and escapes; none for an unclosed quote.
std::optional<std::string> unquote(std::string_view v) {
    v = trim(v);
    if (v.empty() || v.front() != '"') return std::string(v);
    std::string out;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            out += v[++i];
        } else if (v[i] == '"') {
            if (!trim(v.substr(i + 1)).empty()) return std::nullopt;
            return out;
        } else {
            out += v[i];
        }
    }
    return std::nullopt;
}

struct Value {
    std::string_view head;  // the URI inside <...>, or the leading token
    std::vector<std::pair<std::string_view, std::string>> params;
};

// One header value: `<uri>;name=value;...`, or `token;name=value;...`. A
// leading `name=value` with no URI before it (as some PBXs write Alert-Info)
// is a parameter too.
std::optional<Value> read_value(std::string_view text) {
    text = trim(text);
    Value value;
    std::string_view rest;
    if (!text.empty() && text.front() == '<') {
        const std::size_t close = text.find('>');
        if (close == std::string_view::npos) return std::nullopt;
        value.head = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        const std::string_view before = trim(rest);
        if (!before.empty() && before.front() != ';') return std::nullopt;
    } else {
        rest = text;
    }
    auto pieces = split(rest, ';', false, kMaxParams + 1);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view piece = trim(pieces[i]);
        const std::size_t eq = piece.find('=');
        if (i == 0 && value.head.empty() && eq == std::string_view::npos) {
            value.head = piece;
            continue;
        }
        if (piece.empty()) continue;
        const std::string_view name = trim(piece.substr(0, eq));
        auto param = eq == std::string_view::npos ? std::optional<std::string>("") : unquote(piece.substr(eq + 1));
        if (name.empty() || !param) continue;
        value.params.emplace_back(name, std::move(*param));
    }
    return value;
}

// Every value of the header lines, at most kMaxAnswerHeaderValues in all.
std::vector<Value> values_of(const std::vector<std::string>& lines) {
    std::vector<Value> out;
    for (std::size_t l = 0; l < lines.size() && l < kMaxAnswerHeaderValues; ++l)
        for (std::string_view piece : split(lines[l], ',', true, kMaxAnswerHeaderValues - out.size())) {
            if (out.size() >= kMaxAnswerHeaderValues) return out;
            if (auto v = read_value(piece)) out.push_back(std::move(*v));
        }
    return out;
}

std::optional<std::uint32_t> seconds(std::string_view digits) {
    digits = trim(digits);
    std::uint32_t n = 0;
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n > kLongestAnswerAfterSecs) return std::nullopt;
    return n;
}

}  // namespace

std::optional<std::uint32_t> requested_answer_delay(const AnswerHeaders& headers) {
    for (const Value& v : values_of(headers.call_info))
        for (const auto& [name, param] : v.params)
            if (orl::ascii_iequals(name, "answer-after"))
                if (auto n = seconds(param)) return n;
    for (const Value& v : values_of(headers.alert_info))
        for (const auto& [name, param] : v.params)
            if (orl::ascii_iequals(name, "info") && (orl::ascii_iequals(trim(param), "alert-autoanswer") || orl::ascii_iequals(trim(param), "intercom")))
                return 0;
    for (const Value& v : values_of(headers.answer_mode))
        if (orl::ascii_iequals(trim(v.head), "auto")) return 0;
    return std::nullopt;
}

}  // namespace sipstack
