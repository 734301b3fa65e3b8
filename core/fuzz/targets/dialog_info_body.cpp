// The body of a NOTIFY for a busy lamp's dialog subscription, under its
// content type and one the reader refuses; the first byte picks the type.
// Each dialog's ids, as a pickup would name them in a Replaces, are printed
// only when they read back as the same dialog.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "sip/stack/dialog_info_body.h"
#include "sip/stack/replaces.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr const char* kTypes[] = {"application/dialog-info+xml",
                                             "Application/Dialog-Info+XML; charset=utf-8", "application/pidf+xml"};
    fuzzing::Input input(data, size);
    const char* type = kTypes[input.choice(std::size(kTypes))];
    const auto reading = sipstack::read_dialog_info_body(type, input.rest());
    if (!reading) return 0;
    for (const auto& dialog : reading->dialogs) {
        const sipstack::ReplacesTarget target{dialog.call_id, dialog.local_tag, dialog.remote_tag, true};
        const auto printed = sipstack::print_replaces(target);
        if (!printed) continue;
        const auto read = sipstack::parse_replaces(*printed);
        if (!read || read->call_id != target.call_id || read->to_tag != target.to_tag ||
            read->from_tag != target.from_tag || !read->early_only)
            std::abort();
    }
    return 0;
}
