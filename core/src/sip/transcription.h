#pragma once
// Live transcription is not offered on this platform: the start is refused,
// and the support check's event says so.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "sip/events.h"

namespace sip {

orl::Status transcription_start();
orl::Status transcription_stop();
// The transcription:event that answers a support check.
TranscriptionEvent transcription_support_event();

}  // namespace sip
