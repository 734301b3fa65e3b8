#include "sip/audio_devices.h"

namespace sip {

orl::Status switch_snd_devs(Engine& engine, std::optional<std::int32_t> capture, std::optional<std::int32_t> playback) {
    int current_capture = -1, current_playback = -2;
    if (auto s = engine.stack().get_snd_dev(&current_capture, &current_playback); s != sipstack::kSuccess)
        return orl::Error(SipError::native(s));
    if (auto s = engine.stack().set_snd_dev(capture.value_or(current_capture), playback.value_or(current_playback));
        s != sipstack::kSuccess)
        return orl::Error(SipError::native(s));
    return {};
}

void start_audio_level_poller() {}

}  // namespace sip
