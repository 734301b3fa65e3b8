#include "sip/stack/outgoing_bytes.h"

#include <cstdint>
#include <string>

#include "sip/stack/request_screen.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {

void replace_unread(struct mbuf* mb, std::string_view text) {
    const std::size_t start = mb->pos;
    mb->end = start;
    (void)mbuf_write_mem(mb, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    mb->pos = start;
}

void strip_supplied_params(struct mbuf* mb) {
    const std::string_view bytes(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    // Nearly every message carries none: it is copied only when it may.
    if (bytes.find(kSuppliedPrefix) == std::string_view::npos) return;
    std::string text(bytes);
    if (remove_supplied_params(text)) replace_unread(mb, text);
}

}  // namespace sipstack
