#pragma once
// Deep links: a URL of one of the program's schemes handed over by a second
// start of the program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The URL in its serialised form when `text` parses as a URL whose scheme is
// sip, sips or tel; nothing otherwise.
std::optional<std::string> parse_deep_link_url(std::string_view text);

// A second start's command line (program path first): a deep link only when
// exactly one argument follows the program path and it is such a URL.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args);

}  // namespace shell
