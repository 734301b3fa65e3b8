// One datagram through the request screen as the UDP transport takes it:
// screened, given the branch and tag it lacks, read by libre's parser, and
// answered. What the screen lets pass with params of ours must pass a
// second screening untouched: a rewrite that asks for another would have
// the transport rewrite for ever.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <re.h>

#include "sip/media/libre_ref.h"
#include "sip/stack/request_screen.h"

namespace {

using sipstack::Screening;

bool decodes(const std::string& message) {
    libre::Ref<struct mbuf> mb{mbuf_alloc(message.size() + 1)};
    if (!mb) return true;
    (void)mbuf_write_mem(mb.get(), reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    mb->pos = 0;
    libre::Ref<struct sip_msg> msg;
    return sip_msg_decode(msg.slot(), mb.get()) == 0;
}

void answer(std::string_view message, const Screening& screening) {
    std::string text = sipstack::refusal_response(message, screening, "127.0.0.1", 5070, "fuzz", "0123456789abcdef");
    (void)sipstack::remove_supplied_params(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    (void)sipstack::reply_port(message, 5070);
    const Screening screening = sipstack::screen_request(message, false);
    if (screening.outcome == Screening::Outcome::Refuse) {
        answer(message, screening);
        return 0;
    }
    if (screening.outcome == Screening::Outcome::Drop) return 0;
    std::string passed(message);
    if (!screening.supplied_branch.empty() || !screening.supplied_tag.empty()) {
        passed = sipstack::with_supplied_params(message, screening);
        const Screening again = sipstack::screen_request(passed, false);
        if (again.outcome == Screening::Outcome::Pass && (!again.supplied_branch.empty() || !again.supplied_tag.empty())) {
            std::fprintf(stderr, "the rewritten request asks for another rewrite (%s)\n", again.why.c_str());
            std::abort();
        }
        std::string back = passed;
        (void)sipstack::remove_supplied_params(back);
    }
    if (!decodes(passed) && sipstack::header_section_length(message)) {
        const Screening unread = sipstack::unreadable_by_parser(message);
        if (unread.outcome == Screening::Outcome::Refuse) answer(message, unread);
    }
    return 0;
}
