// A peer's session description read by a fresh call stream, as the offer
// of an incoming call (then answered) or as the answer to our own offer,
// under each SRTP mode: libre's SDP reader, then our payload types, codec
// choice, telephone events, SDES keys and ICE lines on what it read. The
// first byte picks the role and the mode; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <re.h>

#include "fuzz_input.h"
#include "sip/media/audio_stream.h"
#include "sip/media/sdes.h"
#include "sip/media/telephone_events.h"
#include "sip/stack/libre_loop.h"
#include "sip/stack/libre_media.h"

namespace {

struct Stack {
    Stack() { (void)loop.start(); }
    sipstack::LibreMedia media;
    sipstack::LibreLoop loop;
};

// Every attribute of a media line, as the stream's own readers take them.
bool read_attribute(const char* name, const char* value, void*) {
    if (!name || !value) return false;
    const std::string_view n(name);
    if (n == "crypto") (void)media::parse_sdes_crypto(value);
    if (n == "fmtp") (void)media::common_telephone_events(media::kOfferedTelephoneEvents, value);
    return false;
}

void read(Stack& stack, std::string_view text, bool as_offer, media::SrtpMode mode) {
    (void)stack.loop.run([&] {
        struct sa local;
        sa_set_str(&local, "127.0.0.1", 0);
        struct sdp_session* session = nullptr;
        if (sdp_session_alloc(&session, &local) != 0) return;
        auto stream = media::AudioStream::create(stack.media.streams(), session, local, mode, nullptr);
        if (stream) {
            struct mbuf* ours = nullptr;
            if (!as_offer && sdp_encode(&ours, session, true) == 0) mem_deref(ours);
            struct mbuf* theirs = mbuf_alloc(text.size() + 1);
            (void)mbuf_write_mem(theirs, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            theirs->pos = 0;
            const int err = sdp_decode(session, theirs, as_offer);
            mem_deref(theirs);
            if (err == 0) {
                (void)sdp_media_rattr_apply(stream->sdp_media(), nullptr, &read_attribute, nullptr);
                if (as_offer) {
                    (void)stream->check_offer();
                    struct mbuf* answer = nullptr;
                    if (sdp_encode(&answer, session, false) == 0) mem_deref(answer);
                }
                (void)stream->apply_negotiation();
                sipstack::StreamInfo info;
                (void)stream->info(&info);
            }
        }
        stream.reset();
        mem_deref(session);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Stack stack;
    fuzzing::Input input(data, size);
    const std::size_t how = input.choice(6);
    read(stack, input.rest(), how % 2 == 0, static_cast<media::SrtpMode>(how / 2));
    return 0;
}
