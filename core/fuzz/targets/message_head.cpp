// A message read as the stack reads what it sends (read_plain_head): where
// the reading answers, libre's parser must read the same start line, CSeq,
// Call-ID and To tag, with or without the values accepted before.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <re.h>

#include "sip/media/libre_ref.h"
#include "sip/stack/message_head.h"

namespace {

std::optional<sipstack::MessageHead> parsed_head(const std::uint8_t* data, std::size_t size) {
    libre::Ref<struct mbuf> mb{mbuf_alloc(size + 1)};
    if (!mb) return std::nullopt;
    (void)mbuf_write_mem(mb.get(), data, size);
    mb->pos = 0;
    libre::Ref<struct sip_msg> msg;
    if (sip_msg_decode(msg.slot(), mb.get())) return std::nullopt;
    return sipstack::head_of(*msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static sipstack::AcceptedValues accepted;
    const std::optional<sipstack::MessageHead> head = sipstack::read_plain_head(data, size);
    if (sipstack::read_plain_head(data, size, &accepted) != head) {
        std::fprintf(stderr, "the values accepted before changed the reading\n");
        std::abort();
    }
    if (!head) return 0;
    const std::optional<sipstack::MessageHead> parsed = parsed_head(data, size);
    if (!parsed) {
        std::fprintf(stderr, "read, but libre's parser refuses the message\n");
        std::abort();
    }
    if (*parsed != *head) {
        std::fprintf(stderr, "read otherwise than libre's parser reads it\n");
        std::abort();
    }
    return 0;
}
