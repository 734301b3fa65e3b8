// A byte stream framed into messages as a TCP connection's reader frames
// it: the header section, the Content-Length, the screen on each message,
// the params of ours and libre's parser on what passes, the answer to what
// does not. The first byte cuts the input into reads of its own size, so
// that messages split across reads are framed as whole ones are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <re.h>

#include "fuzz_input.h"
#include "sip/media/libre_ref.h"
#include "sip/stack/request_screen.h"

namespace {

using sipstack::Screening;

// A message that can never be whole ends the connection, as there.
constexpr std::size_t kMaxPending = 64 * 1024 + 8 * 1024;

void decode(const std::string& message) {
    libre::Ref<struct mbuf> mb{mbuf_alloc(message.size() + 1)};
    if (!mb) return;
    (void)mbuf_write_mem(mb.get(), reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    mb->pos = 0;
    libre::Ref<struct sip_msg> msg;
    (void)sip_msg_decode(msg.slot(), mb.get());
}

// False once the connection would end.
bool frame(std::string& pending) {
    for (;;) {
        std::string_view rest(pending);
        std::size_t blanks = 0;
        while (rest.substr(blanks, 2) == "\r\n") blanks += 2;
        if (blanks) {
            pending.erase(0, blanks);
            continue;
        }
        if (rest.empty()) return true;
        const auto head = sipstack::header_section_length(rest);
        if (!head) return rest.size() <= kMaxPending;
        const sipstack::BodyLength length = sipstack::body_length(rest.substr(0, *head));
        std::size_t whole = *head;
        if (length.present && !length.malformed) {
            whole += length.value;
            if (rest.size() < whole) return whole <= kMaxPending;
        }
        const std::string message(rest.substr(0, whole));
        pending.erase(0, whole);
        const Screening screening = sipstack::screen_request(message, true);
        switch (screening.outcome) {
            case Screening::Outcome::Pass:
                if (!length.present || length.malformed) return false;
                decode(sipstack::with_supplied_params(message, screening));
                break;
            case Screening::Outcome::Refuse:
                (void)sipstack::refusal_response(message, screening, "127.0.0.1", 5070, {}, "0123456789abcdef");
                break;
            case Screening::Outcome::Drop: break;
        }
        if (screening.framing_lost) return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Input input(data, size);
    const std::size_t read_size = 1 + input.choice(256) * 16;
    std::string_view stream = input.rest();
    std::string pending;
    while (!stream.empty()) {
        const std::string_view read = stream.substr(0, read_size);
        stream.remove_prefix(read.size());
        pending.append(read);
        if (!frame(pending)) break;
    }
    return 0;
}
