// Stand-ins until the recording work lands; that work replaces this file.

#include "sip/recording.h"

namespace sip {

orl::Status merge_stereo_recording(const std::string&, const std::string&, const std::string&) {
    return orl::make_error("stereo merge not available");
}

void emit_recording_state(Engine& engine, const std::string& call_id, bool recording) {
    engine.emit("sip:recording_state", {{"callId", call_id}, {"recording", recording}});
}

void emit_recording_state(const std::string& call_id, bool recording) {
    if (auto app = app_handle()) app->emit("sip:recording_state", {{"callId", call_id}, {"recording", recording}});
}

}  // namespace sip
