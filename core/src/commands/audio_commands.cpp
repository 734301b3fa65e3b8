// The engine's sound commands: devices, levels, codec priorities, and the
// video commands this build refuses.

#include <cstdint>
#include <string>
#include <vector>

#include "api/engine_records.h"
#include "commands/engine_lookup.h"
#include "commands/registry.h"
#include "common/contract_texts.h"
#include "sip/audio_devices.h"
#include "sip/engine.h"
#include "sip/media/codecs.h"

namespace commands {

namespace {

constexpr const char* kVideoEnableRefusal = orl::contract::kVideoUnavailable;
constexpr const char* kVideoDisableRefusal = "Video not available";
constexpr const char* kVideoCodecRefusal = "Video codecs not available";

// Without an engine there is no stack to ask; it refuses like a stack not yet created.
orl::Result<sip::Engine*> require_engine() {
    return process_engine(sip::SipError::native(sipstack::kEInvalidOp));
}

orl::Status from_status(sipstack::Status s) {
    if (s != sipstack::kSuccess) return orl::Error(sip::SipError::native(s));
    return {};
}

orl::Status switch_one(std::optional<std::int32_t> capture, std::optional<std::int32_t> playback) {
    auto e = require_engine();
    if (!e) return orl::Error(e.error());
    return sip::switch_snd_devs(**e, capture, playback);
}

}  // namespace

void register_audio_commands(api::CommandSurface& surface) {
    surface.add_sync("audio_get_devices", {}, []() -> orl::Result<std::vector<sip::AudioDevice>> {
        sip::Engine* e = engine_if_made();
        if (!e) return std::vector<sip::AudioDevice>{};
        return sip::audio_device_list(*e);
    });
    // The stored microphone and speaker, resolved by name and opened; the
    // page asks the user only about a direction reported missing.
    surface.add_sync("audio_apply_devices", {}, []() -> orl::Result<std::vector<sip::AudioDeviceChoice>> {
        auto e = require_engine();
        if (!e) return orl::Error(e.error());
        if (!(*e)->started()) return orl::Error(sip::SipError::native(sipstack::kEInvalidOp));
        return sip::apply_stored_devices(**e);
    });
    surface.add_sync("audio_set_input_device", {"deviceId"},
                     [](std::int32_t device_id) { return switch_one(device_id, std::nullopt); });
    surface.add_sync("audio_set_output_device", {"deviceId"},
                     [](std::int32_t device_id) { return switch_one(std::nullopt, device_id); });
    surface.add_sync("audio_set_mic_level", {"level"}, [](float level) -> orl::Status {
        auto e = require_engine();
        if (!e) return orl::Error(e.error());
        return from_status((*e)->stack().set_input_level(0, level));
    });
    surface.add_sync("audio_set_speaker_level", {"level"}, [](float level) -> orl::Status {
        auto e = require_engine();
        if (!e) return orl::Error(e.error());
        return from_status((*e)->stack().set_output_level(0, level));
    });
    // What the page may list and order; the same without a running stack.
    surface.add_sync("audio_get_codecs", {},
                     []() -> orl::Result<std::vector<std::string>> { return media::codec_families(); });
    surface.add_sync("audio_set_codec_priority", {"codecId", "priority"},
                     [](std::string codec_id, std::uint8_t priority) -> orl::Status {
                         auto e = require_engine();
                         if (!e) return orl::Error(e.error());
                         return from_status((*e)->stack().set_codec_priority(sip::to_c_string(codec_id), priority));
                     });
    // Always refused: the page is told these never answer with a value.
    surface.add_sync("sip_video_enable", {"callId"}, [](std::string) -> orl::Status {
        return orl::Error(sip::SipError::invalid(kVideoEnableRefusal));
    }).returns("never");
    surface.add_sync("sip_video_disable", {"callId"}, [](std::string) -> orl::Status {
        return orl::Error(sip::SipError::invalid(kVideoDisableRefusal));
    }).returns("never");
    surface.add_sync("video_set_codec_priority", {"codecId", "priority"}, [](std::string, std::uint8_t) -> orl::Status {
        return orl::Error(sip::SipError::invalid(kVideoCodecRefusal));
    }).returns("never");
}

}  // namespace commands
