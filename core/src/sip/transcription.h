#pragma once
// Live transcription is not offered on this platform: the start is refused
// and the support check says so through an event.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/app_handle.h"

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

nlohmann::ordered_json to_json(const TranscriptionEvent& event);

orl::Status transcription_start();
orl::Status transcription_stop();
void transcription_check_support(orl::AppHandle& app);

}  // namespace sip
