#include "sip/transcription.h"

#include <cmath>

namespace sip {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const TranscriptionEvent& event) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["type"] = event.type;
    out["text"] = or_null(event.text);
    out["isFinal"] = or_null(event.isFinal);
    out["message"] = or_null(event.message);
    out["progress"] = event.progress && std::isfinite(*event.progress) ? nlohmann::ordered_json(*event.progress)
                                                                       : nlohmann::ordered_json(nullptr);
    out["supported"] = or_null(event.supported);
    out["locales"] = or_null(event.locales);
    out["speaker"] = or_null(event.speaker);
    return out;
}

orl::Status transcription_start() { return orl::make_error("Transcription is only available on macOS"); }

// No session can exist, since the start is always refused.
orl::Status transcription_stop() { return {}; }

void transcription_check_support(orl::AppHandle& app) {
    TranscriptionEvent event;
    event.type = "support_check";
    event.supported = false;
    event.message = "Transcription only available on macOS";
    app.emit("transcription:event", to_json(event));
}

}  // namespace sip
