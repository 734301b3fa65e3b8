// The body of a NOTIFY for a busy lamp's dialog subscription, under its
// content type and one the reader refuses; the first byte picks the type.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "sip/stack/dialog_info_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr const char* kTypes[] = {"application/dialog-info+xml",
                                             "Application/Dialog-Info+XML; charset=utf-8", "application/pidf+xml"};
    fuzzing::Input input(data, size);
    const char* type = kTypes[input.choice(std::size(kTypes))];
    (void)sipstack::read_dialog_info_body(type, input.rest());
    return 0;
}
