/*
 * Accepts text as a deep link only if it parses as a URL and its scheme is in the manifest's list,
 * and returns the parsed URL written out again.
 */
#include "shell/deep_link.h"

#include <algorithm>

#include "common/url.h"
#include "shell/manifest.h"

namespace shell {

std::optional<std::string> parse_deep_link_url(std::string_view text) {
    auto url = orl::url::parse(text);
    if (!url) return std::nullopt;
    const bool known = std::any_of(std::begin(manifest::kDeepLinkSchemes), std::end(manifest::kDeepLinkSchemes),
                                   [&](const char* s) { return url->scheme == s; });
    if (!known) return std::nullopt;
    return url->href();
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args) {
    // A plain start has one entry, the program path, and is no deep link.
    if (args.size() != 2) return std::nullopt;
    return parse_deep_link_url(args[1]);
}

}  // namespace shell
