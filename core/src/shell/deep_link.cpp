#include "shell/deep_link.h"

#include <algorithm>
#include <cctype>

#include "shell/manifest.h"

namespace shell {

namespace {

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

}  // namespace

std::optional<std::string> parse_deep_link_url(std::string_view text) {
    // As a URL parser does: leading and trailing C0 controls and blanks go,
    // and so do tabs and line breaks anywhere.
    while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    const auto colon = input.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string scheme = input.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
    for (char& c : scheme) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return std::nullopt;
        c = static_cast<char>(std::tolower(u));
    }
    const bool known = std::any_of(std::begin(manifest::kDeepLinkSchemes), std::end(manifest::kDeepLinkSchemes),
                                   [&](const char* s) { return scheme == s; });
    if (!known) return std::nullopt;

    // The rest is an opaque path: control characters are percent-encoded.
    std::string out = scheme + ":";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : std::string_view(input).substr(colon + 1)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args) {
    if (args.size() != 2) return std::nullopt;
    return parse_deep_link_url(args[1]);
}

}  // namespace shell
