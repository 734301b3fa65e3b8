#pragma once
// Live transcription is not offered on this platform: the start is refused,
// and the support check's event says so.

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace sip {

struct TranscriptionEvent {
    std::string type;
    std::optional<std::string> text;
    std::optional<bool> isFinal;
    std::optional<std::string> message;
    std::optional<double> progress;
    std::optional<bool> supported;
    std::optional<std::vector<std::string>> locales;
    std::optional<std::string> speaker;
};

orl::Status transcription_start();
orl::Status transcription_stop();
// The transcription:event that answers a support check.
TranscriptionEvent transcription_support_event();

}  // namespace sip
