#include "sip/stack/message_summary_body.h"

#include <cctype>
#include <string>

namespace sipstack {

namespace {

// A count larger than this is no count a mailbox holds.
constexpr std::size_t kMaxCountDigits = 6;

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (is_space(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (is_space(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void skip_space(std::string_view& text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
}

std::optional<unsigned> take_count(std::string_view& text) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        if (digits == kMaxCountDigits) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[digits] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

bool take_char(std::string_view& text, char c) {
    skip_space(text);
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    skip_space(text);
    return true;
}

// "new/old" with an optional "(urgent-new/urgent-old)".
bool read_counts(std::string_view text, MessageSummary& out) {
    const auto fresh = take_count(text);
    if (!fresh || !take_char(text, '/')) return false;
    const auto old = take_count(text);
    if (!old) return false;
    skip_space(text);
    std::optional<unsigned> urgent_new, urgent_old;
    if (!text.empty()) {
        if (!take_char(text, '(')) return false;
        urgent_new = take_count(text);
        if (!urgent_new || !take_char(text, '/')) return false;
        urgent_old = take_count(text);
        if (!urgent_old || !take_char(text, ')') || !text.empty()) return false;
    }
    out.new_messages = *fresh;
    out.old_messages = *old;
    out.urgent_new = urgent_new;
    out.urgent_old = urgent_old;
    out.has_counts = true;
    return true;
}

}  // namespace

std::optional<MessageSummary> read_message_summary(std::string_view body) {
    if (body.size() > kMaxMessageSummaryBody) return std::nullopt;
    MessageSummary out;
    std::optional<bool> waiting;
    // One pass over the lines: the work is bounded by the body's size.
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equals_ignoring_case(name, "Messages-Waiting")) {
            if (waiting) return std::nullopt;
            if (equals_ignoring_case(value, "yes")) waiting = true;
            else if (equals_ignoring_case(value, "no")) waiting = false;
            else return std::nullopt;
        } else if (equals_ignoring_case(name, "Voice-Message") && !out.has_counts) {
            (void)read_counts(value, out);
        }
    }
    if (!waiting) return std::nullopt;
    out.waiting = *waiting;
    return out;
}

}  // namespace sipstack
