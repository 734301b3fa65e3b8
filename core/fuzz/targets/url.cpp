// The URL reader (WHATWG rules: provisioning and webhook addresses, links,
// the agent's server): what it reads serializes to a URL that reads back to
// itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = orl::url::parse(text);
    if (!url) return 0;
    (void)url->pathname();
    (void)url->port_or_default();
    if (url->host) (void)url->host->serialize();
    const std::string href = url->href();
    auto again = orl::url::parse(href);
    if (!again || again->href() != href) {
        std::fprintf(stderr, "href %s does not read back to itself\n", href.c_str());
        std::abort();
    }
    return 0;
}
