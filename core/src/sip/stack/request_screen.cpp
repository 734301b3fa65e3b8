#include "sip/stack/request_screen.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "common/ascii.h"

namespace sipstack {
namespace {

// RFC 3261 §8.1.1.5 has a new request's number below 2**31 and every one
// a 32-bit number; peers that count on from a random start pass the first.
constexpr std::uint64_t kMaxCSeq = 4294967295;

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && (is_space(text.front()) || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (is_space(text.back()) || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

using orl::ascii_lower;

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// RFC 3261 §25.1 token.
bool is_token(std::string_view text) {
    static constexpr std::string_view kMarks = "-.!%*_+`'~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kMarks.find(c) != std::string_view::npos;
    });
}

bool is_scheme(std::string_view text) {
    if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    });
}

bool implemented(std::string_view method) {
    return std::any_of(std::begin(kImplementedMethods), std::end(kImplementedMethods),
                       [&](const char* m) { return method == m; });
}

// One header field: its name folded to the long form in lower case, its
// value with line folding undone, and where its value starts in the message.
struct Field {
    std::string name;
    std::string value;
    std::size_t value_at = 0;
    std::size_t end_at = 0;  // the end of the field's last line, before its CRLF
};

std::string long_name(std::string_view name) {
    std::string folded = ascii_lower(name);
    if (folded.size() == 1) {
        switch (folded[0]) {
            case 'i': return "call-id";
            case 'f': return "from";
            case 't': return "to";
            case 'v': return "via";
            case 'l': return "content-length";
            case 'c': return "content-type";
            case 'm': return "contact";
            default: break;
        }
    }
    return folded;
}

struct Parsed {
    std::string_view start_line;
    std::vector<Field> fields;
};

// The line of the head that starts at `pos`, without its line end; `next`
// is where the following one starts.
std::string_view head_line(std::string_view message, std::size_t pos, std::size_t head_length, std::size_t* next) {
    std::size_t eol = message.find('\n', pos);
    if (eol == std::string_view::npos || eol >= head_length) eol = head_length;
    *next = eol + 1;
    std::string_view line = message.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The start line and header fields of `head` (through its empty line).
Parsed parse_head(std::string_view message, std::size_t head_length) {
    Parsed out;
    std::size_t pos = message.find('\n');
    out.start_line = message.substr(0, pos);
    if (!out.start_line.empty() && out.start_line.back() == '\r') out.start_line.remove_suffix(1);
    pos = pos == std::string_view::npos ? head_length : pos + 1;
    while (pos < head_length) {
        std::size_t next = 0;
        const std::string_view line = head_line(message, pos, head_length, &next);
        if (line.empty()) break;
        if (is_space(line.front()) && !out.fields.empty()) {
            Field& last = out.fields.back();
            last.value += ' ';
            last.value += trim(line);
            last.end_at = pos + line.size();
        } else {
            const std::size_t colon = line.find(':');
            Field field;
            if (colon != std::string_view::npos) {
                field.name = long_name(trim(line.substr(0, colon)));
                std::size_t at = colon + 1;
                while (at < line.size() && is_space(line[at])) ++at;
                field.value = std::string(trim(line.substr(colon + 1)));
                field.value_at = pos + at;
            } else {
                field.name = long_name(trim(line));
                field.value_at = pos + line.size();
            }
            field.end_at = pos + line.size();
            out.fields.push_back(std::move(field));
        }
        pos = next;
    }
    return out;
}

std::vector<const Field*> fields_named(const Parsed& parsed, std::string_view name) {
    std::vector<const Field*> out;
    for (const auto& f : parsed.fields)
        if (f.name == name) out.push_back(&f);
    return out;
}

// Splits a header value at the commas that separate its elements (not the
// ones inside quotes, angle brackets or IPv6 references).
std::vector<std::string_view> elements(std::string_view value) {
    std::vector<std::string_view> out;
    bool quoted = false;
    int nesting = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<' || c == '[') {
            ++nesting;
        } else if ((c == '>' || c == ']') && nesting > 0) {
            --nesting;
        } else if (c == ',' && nesting == 0) {
            out.push_back(trim(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    out.push_back(trim(value.substr(start)));
    return out;
}

// host [":" port], the host an IPv6 reference in brackets or a name or IPv4
// address (no colon of its own).
bool valid_hostport(std::string_view hostport) {
    hostport = trim(hostport);
    std::string_view rest;
    if (!hostport.empty() && hostport.front() == '[') {
        const std::size_t close = hostport.find(']');
        if (close == std::string_view::npos) return false;
        const std::string inside(hostport.substr(1, close - 1));
        struct in6_addr address;
        if (inside.empty() || ::inet_pton(AF_INET6, inside.c_str(), &address) != 1) return false;
        rest = hostport.substr(close + 1);
    } else {
        const std::size_t colon = hostport.find(':');
        if (colon == 0 || hostport.empty()) return false;
        // Quotes and angle brackets belong to the values around a host, never
        // to the host itself.
        if (hostport.find_first_of("[]\"<>\\") != std::string_view::npos) return false;
        rest = colon == std::string_view::npos ? std::string_view() : hostport.substr(colon);
    }
    if (rest.empty()) return true;
    return rest.front() == ':' && all_digits(rest.substr(1)) && rest.size() <= 6;
}

// The hostport of a sip or sips URI, or nothing for another scheme.
std::optional<std::string_view> sip_hostport(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string scheme = ascii_lower(uri.substr(0, colon));
    if (scheme != "sip" && scheme != "sips") return std::nullopt;
    std::string_view rest = uri.substr(colon + 1);
    const std::size_t at = rest.find('@');
    if (at != std::string_view::npos) rest = rest.substr(at + 1);
    return rest.substr(0, rest.find_first_of(";?>"));
}

// The URI of a From or To value (name-addr or addr-spec); nothing when the
// value is no address at all (an unterminated quote, an unclosed bracket).
std::optional<std::string_view> address_uri(std::string_view value) {
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            const std::size_t close = value.find('>', i);
            if (close == std::string_view::npos) return std::nullopt;
            return trim(value.substr(i + 1, close - i - 1));
        }
    }
    if (quoted) return std::nullopt;
    std::string_view uri = trim(value.substr(0, value.find(';')));
    if (uri.empty()) return std::nullopt;
    return uri;
}

bool valid_address(std::string_view value) {
    const std::optional<std::string_view> uri = address_uri(value);
    if (!uri || uri->find(':') == std::string_view::npos) return false;
    const std::optional<std::string_view> hostport = sip_hostport(*uri);
    return !hostport || valid_hostport(*hostport);
}

// One Via element: "SIP / 2.0 / transport sent-by *(; param)".
struct ViaElement {
    bool valid = false;
    std::string_view sent_by;
    std::vector<std::pair<std::string_view, std::string_view>> params;
};

ViaElement read_via(std::string_view element) {
    ViaElement out;
    std::string_view text = trim(element);
    const auto expect = [&](std::string_view word) {
        text = trim(text);
        if (text.size() < word.size() || !iequals(text.substr(0, word.size()), word)) return false;
        text.remove_prefix(word.size());
        return true;
    };
    if (!expect("SIP") || !expect("/") || !expect("2.0") || !expect("/")) return out;
    text = trim(text);
    std::size_t i = 0;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (!is_token(text.substr(0, i))) return out;
    text = trim(text.substr(i));
    const std::size_t semi = text.find(';');
    out.sent_by = trim(text.substr(0, semi));
    if (out.sent_by.empty() || !valid_hostport(out.sent_by)) return out;
    std::string_view params = semi == std::string_view::npos ? std::string_view() : text.substr(semi);
    while (!params.empty()) {
        params.remove_prefix(1);  // the ';'
        // A quoted value may hold a ';' of its own (RFC 3261 §25.1 gen-value).
        std::size_t next = 0;
        bool quoted = false;
        for (; next < params.size() && (quoted || params[next] != ';'); ++next) {
            if (quoted && params[next] == '\\') ++next;
            else if (params[next] == '"') quoted = !quoted;
        }
        // A quote left open is no value at all; taken as one, it would swallow
        // whatever is added after it (the branch supplied to an RFC 2543 request).
        if (quoted) return out;
        if (next >= params.size()) next = std::string_view::npos;
        const std::string_view param = trim(params.substr(0, next));
        params = next == std::string_view::npos ? std::string_view() : params.substr(next);
        const std::size_t eq = param.find('=');
        const std::string_view name = trim(param.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(param.substr(eq + 1));
        if (!is_token(name) || (eq != std::string_view::npos && value.empty())) return out;
        out.params.emplace_back(name, value);
    }
    out.valid = true;
    return out;
}

const std::string_view* param_of(const ViaElement& via, std::string_view name) {
    for (const auto& p : via.params)
        if (iequals(p.first, name)) return &p.second;
    return nullptr;
}

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

Screening refuse(int code, std::string reason, std::string why) {
    Screening s;
    s.outcome = Screening::Outcome::Refuse;
    s.code = code;
    s.reason = std::move(reason);
    s.why = std::move(why);
    return s;
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 1469598103934665603ull) {
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

bool is_lws(char c) { return is_space(c) || c == '\r' || c == '\n'; }

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// The first tag parameter of a From or To value, after its URI: where its
// ';' is and where its value starts and ends. Line folding counts as
// white space, so the value and the message's own bytes read alike.
struct TagParam {
    std::size_t at = 0;
    std::size_t value_at = 0;
    std::size_t value_end = 0;
};

std::optional<TagParam> find_tag(std::string_view text) {
    const std::size_t close = text.rfind('>');
    for (std::size_t i = close == std::string_view::npos ? 0 : close + 1; i < text.size(); ++i) {
        if (text[i] != ';') continue;
        std::size_t j = i + 1;
        while (j < text.size() && is_lws(text[j])) ++j;
        if (!starts_with_ci(text.substr(j), "tag")) continue;
        j += 3;
        while (j < text.size() && is_lws(text[j])) ++j;
        if (j >= text.size() || text[j] != '=') continue;
        ++j;
        while (j < text.size() && is_lws(text[j])) ++j;
        TagParam tag{i, j, j};
        while (tag.value_end < text.size() && !is_lws(text[tag.value_end]) && text[tag.value_end] != ';')
            ++tag.value_end;
        return tag;
    }
    return std::nullopt;
}

std::string tag_of(std::string_view value) {
    const std::optional<TagParam> tag = find_tag(value);
    if (!tag) return {};
    return ascii_lower(value.substr(tag->value_at, tag->value_end - tag->value_at));
}

// "SIP/" digits "." digits, in any case (RFC 3261 §7.1).
bool is_sip_version(std::string_view word) {
    if (!starts_with_ci(word, "SIP/")) return false;
    const std::size_t dot = word.find('.');
    return dot != std::string_view::npos && all_digits(word.substr(4, dot - 4)) && all_digits(word.substr(dot + 1));
}

// SIP-Version SP Status-Code SP Reason-Phrase: libre reads no other.
bool is_status_line(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || !is_sip_version(line.substr(0, space))) return false;
    const std::string_view rest = line.substr(space + 1);
    return rest.size() >= 4 && all_digits(rest.substr(0, 3)) && rest[3] == ' ';
}

std::string_view first_line(std::string_view message) {
    std::string_view line = message.substr(0, message.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// What to do with bytes whose first line is no SIP start line.
Screening not_sip(bool stream) {
    Screening s;
    s.outcome = stream ? Screening::Outcome::Refuse : Screening::Outcome::Drop;
    s.code = 400;
    s.reason = "Bad Request";
    s.why = "its first line is no SIP request or status line";
    s.framing_lost = stream;
    return s;
}

// The end of the first element of the top Via in the message's own bytes.
std::size_t first_via_element_end(std::string_view message, const Field& via) {
    bool quoted = false;
    int nesting = 0;
    std::size_t end = via.end_at;
    for (std::size_t i = via.value_at; i < via.end_at; ++i) {
        const char c = message[i];
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[') {
            ++nesting;
        } else if (c == ']' && nesting > 0) {
            --nesting;
        } else if (c == ',' && nesting == 0) {
            end = i;
            break;
        }
    }
    while (end > via.value_at && (is_space(message[end - 1]) || message[end - 1] == '\r' || message[end - 1] == '\n'))
        --end;
    return end;
}

}  // namespace

std::optional<std::size_t> header_section_length(std::string_view message) {
    // Line ends are CRLF on the wire; a bare LF is read too, as libre does.
    std::size_t pos = 0;
    while (pos < message.size()) {
        const std::size_t eol = message.find('\n', pos);
        if (eol == std::string_view::npos) return std::nullopt;
        const std::size_t next = eol + 1;
        if (next < message.size() && message[next] == '\n') return next + 1;
        if (next + 1 < message.size() && message[next] == '\r' && message[next + 1] == '\n') return next + 2;
        if (next >= message.size() || (next + 1 >= message.size() && message[next] == '\r')) return std::nullopt;
        pos = next;
    }
    return std::nullopt;
}

namespace {

BodyLength length_of(const Parsed& parsed) {
    BodyLength out;
    for (const Field* field : fields_named(parsed, "content-length")) {
        if (out.present || !all_digits(field->value) || field->value.size() > 9) out.malformed = true;
        else out.value = static_cast<std::size_t>(std::stoul(field->value));
        out.present = true;
    }
    return out;
}

}  // namespace

BodyLength body_length(std::string_view header_section) {
    return length_of(parse_head(header_section, header_section.size()));
}

bool sip_start_line(std::string_view message) {
    if (message.find('\n') == std::string_view::npos) return false;
    const std::string_view line = first_line(message);
    if (is_status_line(line)) return true;
    // Whatever ends in a SIP version (or has three elements) is meant as a
    // request, and is answered when it is not well formed.
    const std::string_view trimmed = trim(line);
    const std::size_t last_space = trimmed.find_last_of(" \t");
    const std::string_view final_word = last_space == std::string_view::npos ? trimmed : trimmed.substr(last_space + 1);
    std::size_t spaces = 0;
    for (char c : line) spaces += c == ' ';
    return starts_with_ci(final_word, "SIP/") || spaces == 2;
}

namespace {

// Whether every CSeq reads as a number and a method: libre's parser takes
// time quadratic in the length of a long run of digits that is not
// followed by one.
bool cseqs_readable(const Parsed& parsed) {
    for (const Field* field : fields_named(parsed, "cseq")) {
        const std::string_view cseq = trim(field->value);
        std::size_t digits = 0;
        while (digits < cseq.size() && cseq[digits] >= '0' && cseq[digits] <= '9') ++digits;
        if (digits == 0 || digits > 10 || digits >= cseq.size() || !is_space(cseq[digits]) ||
            !is_token(trim(cseq.substr(digits))))
            return false;
    }
    return true;
}

}  // namespace

Screening screen_request(std::string_view message, bool stream) {
    if (!sip_start_line(message)) return not_sip(stream);
    const bool response = is_status_line(first_line(message));
    const std::optional<std::size_t> head = header_section_length(message);
    if (response || !head) {
        // Not ours to answer (a response), or answered once libre read
        // what there is of it (a cut request): what libre cannot read in
        // bounded time never reaches it.
        if (cseqs_readable(parse_head(message, head.value_or(message.size())))) return {};
        if (!response) return refuse(400, "Bad CSeq Header", "its CSeq is malformed");
        Screening drop;
        drop.outcome = Screening::Outcome::Drop;
        drop.why = "the response's CSeq is malformed";
        return drop;
    }
    const Parsed parsed = parse_head(message, *head);
    const std::string_view line = parsed.start_line;

    // The request line: three elements, one space apart (RFC 3261 §7.1).
    std::vector<std::string_view> parts;
    for (std::size_t pos = 0; pos <= line.size();) {
        const std::size_t space = line.find(' ', pos);
        parts.push_back(line.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos));
        if (space == std::string_view::npos) break;
        pos = space + 1;
    }

    const std::vector<const Field*> vias = fields_named(parsed, "via");
    Screening verdict;
    if (vias.empty()) {
        verdict.outcome = Screening::Outcome::Drop;
        verdict.why = "it has no Via to answer along";
        return verdict;
    }
    const bool well_spaced = parts.size() == 3 && std::none_of(parts.begin(), parts.end(), [](std::string_view p) {
                                 return p.empty() || p.find('\t') != std::string_view::npos;
                             });
    const std::string_view method = parts.empty() ? std::string_view() : parts[0];
    if (!well_spaced || !is_token(method)) {
        verdict = refuse(400, "Malformed Request-Line", "the request line is not three elements one space apart");
    } else if (!iequals(parts[2], "SIP/2.0")) {
        const std::string_view version = parts[2];
        verdict = is_sip_version(version) ? refuse(505, "Version Not Supported", fmt::format("it speaks {}", version))
                                          : refuse(400, "Malformed Request-Line", "its SIP version is unreadable");
    } else {
        const std::string_view uri = parts[1];
        const std::size_t colon = uri.find(':');
        const std::optional<std::string_view> hostport =
            colon == std::string_view::npos ? std::nullopt : sip_hostport(uri);
        if (colon == std::string_view::npos || !is_scheme(uri.substr(0, colon)) || (hostport && !valid_hostport(*hostport)))
            verdict = refuse(400, "Bad Request-URI", fmt::format("its Request-URI '{}' is malformed", uri));
    }

    if (verdict.outcome == Screening::Outcome::Pass) {
        // Header fields that must be there, once each (RFC 3261 §8.1.1).
        std::vector<std::string> missing;
        std::vector<std::string> repeated;
        for (const auto& [name, text] : std::array<std::pair<const char*, const char*>, 4>{
                 {{"call-id", "Call-ID"}, {"from", "From"}, {"to", "To"}, {"cseq", "CSeq"}}}) {
            const std::vector<const Field*> found = fields_named(parsed, name);
            if (found.empty() || trim(found.front()->value).empty()) missing.emplace_back(text);
            else if (found.size() > 1) repeated.emplace_back(text);
        }
        const BodyLength length = length_of(parsed);
        if (!missing.empty()) {
            verdict = refuse(400, fmt::format("Missing {} Header{}", join(missing), missing.size() > 1 ? "s" : ""),
                             fmt::format("it has no {}", join(missing)));
        } else if (!repeated.empty()) {
            verdict = refuse(400, fmt::format("Multiple {} Headers", join(repeated)),
                             fmt::format("it has more than one {}", join(repeated)));
        } else if (length.malformed || (stream && !length.present)) {
            verdict = refuse(400, length.present ? "Bad Content-Length" : "Missing Content-Length",
                             "its length cannot be read");
            verdict.framing_lost = stream;
        }
    }
    if (verdict.outcome == Screening::Outcome::Pass) {
        for (const Field* via : vias)
            for (std::string_view element : elements(via->value))
                if (!read_via(element).valid) {
                    verdict = refuse(400, "Bad Via Header", fmt::format("its Via '{}' is malformed", via->value));
                    break;
                }
    }
    if (verdict.outcome == Screening::Outcome::Pass) {
        const std::string cseq(trim(fields_named(parsed, "cseq").front()->value));
        std::size_t digits = 0;
        while (digits < cseq.size() && cseq[digits] >= '0' && cseq[digits] <= '9') ++digits;
        const std::string_view cseq_method = trim(std::string_view(cseq).substr(digits));
        const bool number_ok = digits > 0 && digits <= 10 && std::stoull(cseq.substr(0, digits)) <= kMaxCSeq;
        if (!number_ok || !is_token(cseq_method) || (digits < cseq.size() && !is_space(cseq[digits]))) {
            verdict = refuse(400, "Bad CSeq Header", fmt::format("its CSeq '{}' is malformed or out of range", cseq));
        } else if (!valid_address(fields_named(parsed, "from").front()->value)) {
            verdict = refuse(400, "Bad From Header", "its From is malformed");
        } else if (!valid_address(fields_named(parsed, "to").front()->value)) {
            verdict = refuse(400, "Bad To Header", "its To is malformed");
        } else if (implemented(method)) {
            // What follows method inspection (RFC 3261 §8.2.2, §8.2.3).
            const std::string scheme = ascii_lower(parts[1].substr(0, parts[1].find(':')));
            const std::vector<const Field*> types = fields_named(parsed, "content-type");
            const std::string type = types.empty() ? std::string() : ascii_lower(trim(types.front()->value.substr(
                                                                          0, types.front()->value.find(';'))));
            const BodyLength length = length_of(parsed);
            const bool has_body = length.present ? length.value > 0 : message.size() > *head;
            if (scheme != "sip" && scheme != "sips" && scheme != "tel") {
                verdict = refuse(416, "Unsupported URI Scheme", fmt::format("its Request-URI scheme is {}", scheme));
            } else if (cseq_method != method) {
                verdict = refuse(400, "CSeq Method Mismatch",
                                 fmt::format("its CSeq names {}, its request line {}", cseq_method, method));
            } else if (method == "INVITE" && has_body && !types.empty() && type != "application/sdp" &&
                       type.rfind("multipart/", 0) != 0) {
                verdict = refuse(415, "Unsupported Media Type", fmt::format("its body is {}", type));
                verdict.extra_headers = "Accept: application/sdp\r\n";
            } else if (method == "INVITE" && tag_of(fields_named(parsed, "to").front()->value).empty() &&
                       fields_named(parsed, "contact").empty()) {
                // No dialog can be made without it (RFC 3261 §8.1.1.8): the
                // call could only ring and fail.
                verdict = refuse(400, "Missing Contact Header", "the INVITE has no Contact");
            }
        }
    }

    if (verdict.outcome == Screening::Outcome::Refuse && method == "ACK") {
        verdict.outcome = Screening::Outcome::Drop;  // an ACK is never answered
    }
    if (verdict.outcome != Screening::Outcome::Pass) return verdict;

    if (method != "INVITE") {
        // Only where no call is offered: the caller an INVITE names is
        // shown, and the mark would be shown with it.
        for (const char* name : {"from", "to"}) {
            const Field& field = *fields_named(parsed, name).front();
            const std::string_view raw = message.substr(field.value_at, field.end_at - field.value_at);
            const std::optional<std::string_view> uri = address_uri(raw);
            if (!uri) continue;
            const std::size_t colon = uri->find(':');
            if (colon == std::string_view::npos) continue;
            const std::string scheme = ascii_lower(uri->substr(0, colon));
            if (colon + 1 < uri->size() && (*uri)[colon + 1] == '/' && scheme != "sip" && scheme != "sips" &&
                scheme != "tel") {
                verdict.uri_marks.push_back(static_cast<std::size_t>(uri->data() - message.data()) + colon + 1);
                verdict.why = fmt::format("its {} URI is one libre cannot read", name);
            }
        }
    }
    if (parts[2] != "SIP/2.0") {
        verdict.upper_version = true;
        verdict.version_at = static_cast<std::size_t>(parts[2].data() - message.data());
        verdict.why = "its version is written in lower case";
    }
    // RFC 2543 requests carry no branch; libre matches transactions by it.
    const Field& top = *vias.front();
    const ViaElement via = read_via(elements(top.value).front());
    const std::string& call_id = fields_named(parsed, "call-id").front()->value;
    const Field& from = *fields_named(parsed, "from").front();
    const std::string from_tag = tag_of(from.value);
    if (!param_of(via, "branch")) {
        // The same for the INVITE, its retransmissions, its ACK and CANCEL.
        const std::string& cseq = fields_named(parsed, "cseq").front()->value;
        const std::string key = fmt::format("{}|{}|{}|{}", call_id, cseq.substr(0, cseq.find_first_of(" \t")),
                                            from_tag, via.sent_by);
        verdict.supplied_branch = fmt::format(";branch={}{:016x}", kSuppliedPrefix, fnv1a(key));
        verdict.branch_at = first_via_element_end(message, top);
        verdict.why = "it carries no branch (RFC 2543)";
    }
    if (from_tag.empty()) {
        // The same for every request of the call, which libre's dialog
        // then matches by it.
        const std::string key = fmt::format("{}|{}", call_id, address_uri(from.value).value_or(std::string_view()));
        verdict.supplied_tag = fmt::format(";tag={}{:016x}", kSuppliedPrefix, fnv1a(key));
        // An empty tag is replaced, never added beside: the first tag is
        // the one read, so the message would still have none.
        const std::string_view raw = message.substr(from.value_at, from.end_at - from.value_at);
        if (const std::optional<TagParam> empty = find_tag(raw)) {
            verdict.tag_at = from.value_at + empty->at;
            verdict.tag_replaces = empty->value_end - empty->at;
        } else {
            // Past folded blank lines too: a tag put after a fold's line end
            // would start a line of its own, no part of the From.
            std::size_t end = from.end_at;
            while (end > from.value_at &&
                   (is_space(message[end - 1]) || message[end - 1] == '\r' || message[end - 1] == '\n'))
                --end;
            verdict.tag_at = end;
        }
        verdict.why = verdict.supplied_branch.empty() ? "its From carries no tag (RFC 2543)"
                                                       : "it carries no branch and no From tag (RFC 2543)";
    }
    return verdict;
}

Screening unreadable_by_parser(std::string_view message) {
    const std::string_view method = message.substr(0, message.find(' '));
    const std::optional<std::size_t> head = header_section_length(message);
    const bool has_via = head && !fields_named(parse_head(message, *head), "via").empty();
    if (!has_via || message.rfind("SIP/", 0) == 0 || method == "ACK" || !is_token(method)) {
        Screening drop;
        drop.outcome = Screening::Outcome::Drop;
        drop.why = "the SIP parser cannot read it";
        return drop;
    }
    if (!implemented(method))
        return refuse(501, "Not Implemented", "the SIP parser cannot read it, and its method is none of ours");
    return refuse(400, "Bad Request", "the SIP parser cannot read it");
}

std::string with_supplied_params(std::string_view message, const Screening& screening) {
    std::string out(message);
    if (screening.upper_version && screening.version_at + 7 <= out.size()) out.replace(screening.version_at, 7, "SIP/2.0");
    // The later position first, so that the earlier one stays where it is.
    struct Edit {
        std::size_t at;
        std::size_t replaces;
        const std::string* text;
    };
    std::vector<Edit> edits;
    if (!screening.supplied_branch.empty()) edits.push_back({screening.branch_at, 0, &screening.supplied_branch});
    if (!screening.supplied_tag.empty())
        edits.push_back({screening.tag_at, screening.tag_replaces, &screening.supplied_tag});
    static const std::string kMark(kSuppliedPrefix);
    for (std::size_t at : screening.uri_marks) edits.push_back({at, 0, &kMark});
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
    for (const Edit& e : edits) out.replace(e.at, e.replaces, *e.text);
    return out;
}

bool remove_supplied_params(std::string& message) {
    // One pass over the message, however many there are.
    std::string out;
    std::size_t copied = 0;
    bool removed = false;
    for (std::size_t at = message.find(kSuppliedPrefix); at != std::string::npos;
         at = message.find(kSuppliedPrefix, at + 1)) {
        std::size_t start = std::string::npos;
        for (std::string_view name : {std::string_view(";branch="), std::string_view(";tag=")})
            if (at >= copied + name.size() && std::string_view(message).substr(at - name.size(), name.size()) == name)
                start = at - name.size();
        std::size_t end = at + kSuppliedPrefix.size();
        if (start != std::string::npos) {
            while (end < message.size() && std::isxdigit(static_cast<unsigned char>(message[end]))) ++end;
        } else if (at > copied && message[at - 1] == ':' && end < message.size() && message[end] == '/') {
            start = at;  // a URI mark: the prefix alone
        } else {
            continue;
        }
        out.append(message, copied, start - copied);
        copied = end;
        at = end - 1;
        removed = true;
    }
    if (!removed) return false;
    out.append(message, copied, std::string::npos);
    message = std::move(out);
    return true;
}

namespace {

// The top Via's value as parse_head would read it, without reading (or
// copying) the fields after it: every sent response passes through here.
std::optional<std::string> top_via_value(std::string_view message, std::size_t head_length) {
    std::size_t pos = message.find('\n');
    pos = pos == std::string_view::npos ? head_length : pos + 1;
    bool any_field = false;
    std::optional<std::string> value;
    while (pos < head_length) {
        std::size_t next = 0;
        const std::string_view line = head_line(message, pos, head_length, &next);
        if (line.empty()) break;
        if (is_space(line.front()) && any_field) {
            if (value) {
                *value += ' ';
                *value += trim(line);
            }
        } else {
            if (value) return value;
            any_field = true;
            const std::size_t colon = line.find(':');
            const std::string_view name = trim(colon == std::string_view::npos ? line : line.substr(0, colon));
            if (orl::ascii_iequals(name, "via") || orl::ascii_iequals(name, "v"))
                value = colon == std::string_view::npos ? std::string() : std::string(trim(line.substr(colon + 1)));
        }
        pos = next;
    }
    return value;
}

}  // namespace

std::uint16_t reply_port(std::string_view message, std::uint16_t source_port) {
    const std::optional<std::size_t> head = header_section_length(message);
    if (!head) return source_port;
    const std::optional<std::string> top_via = top_via_value(message, *head);
    if (!top_via) return source_port;
    std::string_view element = elements(*top_via).front();
    const ViaElement via = read_via(element);
    if (!via.valid) {
        // A Via we refuse still names where to answer, more often than not.
        const std::size_t semi = element.find(';');
        const std::size_t space = element.substr(0, semi).find_last_of(" \t");
        if (space == std::string_view::npos) return source_port;
        const std::string_view sent_by = trim(element.substr(space + 1, semi == std::string_view::npos ? semi : semi - space - 1));
        if (!valid_hostport(sent_by)) return source_port;
        const std::size_t colon = sent_by.rfind(':');
        const std::size_t bracket = sent_by.rfind(']');
        if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) return 5060;
        return static_cast<std::uint16_t>(std::stoul(std::string(sent_by.substr(colon + 1))));
    }
    if (param_of(via, "rport")) return source_port;
    const std::size_t colon = via.sent_by.rfind(':');
    const std::size_t bracket = via.sent_by.rfind(']');
    if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) return 5060;
    const unsigned long port = std::stoul(std::string(via.sent_by.substr(colon + 1)));
    return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : source_port;
}

std::string refusal_response(std::string_view request, const Screening& screening, const std::string& source_host,
                             std::uint16_t source_port, const std::string& server, const std::string& to_tag) {
    std::string out = fmt::format("SIP/2.0 {} {}\r\n", screening.code, screening.reason);
    const std::optional<std::size_t> head = header_section_length(request);
    const Parsed parsed = parse_head(request, head.value_or(request.size()));
    bool top = true;
    for (const Field* via : fields_named(parsed, "via")) {
        for (std::string_view element : elements(via->value)) {
            if (element.empty()) continue;
            std::string text(element);
            if (top) {
                const ViaElement read = read_via(element);
                const std::string_view* rport = param_of(read, "rport");
                if (rport && rport->empty()) {
                    const std::size_t at = ascii_lower(text).find(";rport");
                    if (at != std::string::npos) text.insert(at + 6, fmt::format("={}", source_port));
                }
                const bool v6 = source_host.find(':') != std::string::npos;
                text += fmt::format(";received={}{}{}", v6 ? "[" : "", source_host, v6 ? "]" : "");
                top = false;
            }
            out += "Via: " + text + "\r\n";
        }
    }
    for (const char* name : {"from", "to", "call-id", "cseq"}) {
        const std::vector<const Field*> found = fields_named(parsed, name);
        if (found.empty()) continue;
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kNames{
            {{"from", "From"}, {"to", "To"}, {"call-id", "Call-ID"}, {"cseq", "CSeq"}}};
        std::string_view display;
        for (const auto& [key, text] : kNames)
            if (key == name) display = text;
        std::string value = found.front()->value;
        if (std::string_view(name) == "to" && screening.code > 100 && tag_of(value).empty() && !to_tag.empty())
            value += ";tag=" + to_tag;
        out += fmt::format("{}: {}\r\n", display, value);
    }
    if (!server.empty()) out += fmt::format("Server: {}\r\n", server);
    out += screening.extra_headers;
    out += "Content-Length: 0\r\n\r\n";
    return out;
}

}  // namespace sipstack
