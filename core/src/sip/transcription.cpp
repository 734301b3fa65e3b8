#include "sip/transcription.h"

namespace sip {

orl::Status transcription_start() { return orl::make_error("Transcription is only available on macOS"); }

// No session can exist, since the start is always refused.
orl::Status transcription_stop() { return {}; }

TranscriptionEvent transcription_support_event() {
    TranscriptionEvent event;
    event.type = "support_check";
    event.supported = false;
    event.message = "Transcription only available on macOS";
    return event;
}

}  // namespace sip
