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

nlohmann::ordered_json call_stream_stats(Engine&, std::int32_t) {
    nlohmann::ordered_json stats;
    stats["codec"] = nullptr;
    stats["clockRate"] = nullptr;
    for (const char* counter : {"rxPackets", "rxBytes", "rxLoss", "rxDiscard", "rxReorder", "rxDup", "rxJitterMeanUs",
                                "rxJitterMaxUs", "txPackets", "txBytes", "txLoss", "txJitterMeanUs", "txJitterMaxUs",
                                "rttMeanUs", "rttMaxUs"})
        stats[counter] = 0;
    stats["mos"] = nullptr;
    stats["rxLossPct"] = nullptr;
    stats["quality"] = "";
    return stats;
}

nlohmann::ordered_json call_media_info(Engine&, std::int32_t) {
    return nlohmann::ordered_json{{"codec", nullptr}, {"clockRate", nullptr}, {"transport", nullptr}};
}

}  // namespace sip
