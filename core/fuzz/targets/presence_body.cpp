// The body of a NOTIFY for a presence or busy-lamp subscription, under the
// content types the reader knows and one it does not; the first byte picks
// the type. Our own document is written from what was read, as a reply
// would carry it back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "sip/stack/presence_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr const char* kTypes[] = {"application/pidf+xml", "application/cpim-pidf+xml",
                                             "application/xpidf+xml", "Application/PIDF+XML ; charset=utf-8",
                                             "text/plain"};
    fuzzing::Input input(data, size);
    const char* type = kTypes[input.choice(std::size(kTypes))];
    const auto reading = sipstack::read_presence_body(type, input.rest());
    if (reading) {
        sipstack::RpidElement element;
        element.activity = reading->activity;
        element.note = reading->note;
        (void)sipstack::pidf_document("sip:fuzz@127.0.0.1", reading->status != sipstack::LampStatus::Offline, element);
    }
    return 0;
}
