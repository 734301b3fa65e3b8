#include "sip/audio_devices.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "database/settings.h"
#include "database/settings_table.h"
#include "sip/utf8.h"

namespace sip {

namespace {

constexpr unsigned kMaxCallMedia = 16;

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

struct ChosenStream {
    bool info_read = false;
    std::optional<unsigned> media_index;
    std::optional<std::string> codec;
    std::optional<std::uint32_t> clock_rate;
};

ChosenStream choose_stream(Engine& engine, std::int32_t stack_call_id) {
    ChosenStream chosen;
    const auto read = engine.stack().call_info(stack_call_id);
    if (!read) return chosen;
    const sipstack::CallInfo& info = *read;
    chosen.info_read = true;
    const auto count = std::min<std::size_t>(info.media.size(), kMaxCallMedia);
    for (std::size_t i = 0; i < count; ++i) {
        if (info.media[i].is_audio && info.media[i].dir != sipstack::MediaDir::None) {
            chosen.media_index = static_cast<unsigned>(i);
            break;
        }
    }
    if (!chosen.media_index) return chosen;
    if (const auto stream = engine.stack().stream_info(stack_call_id, *chosen.media_index);
        stream && !stream->codec_name.empty()) {
        chosen.codec = stream->codec_name;
        chosen.clock_rate = stream->clock_rate;
    }
    return chosen;
}

}  // namespace

orl::Status switch_snd_devs(Engine& engine, std::optional<std::int32_t> capture, std::optional<std::int32_t> playback) {
    const auto selected = engine.stack().selected_sound_devices();
    const sipstack::SoundDeviceChoice current = selected ? *selected : sipstack::SoundDeviceChoice{};
    const int current_capture = current.capture, current_playback = current.playback;
    const int new_capture = capture.value_or(current_capture);
    const int new_playback = playback.value_or(current_playback);
    LOG_INFO(kEngineTarget, "switch_snd_devs: cap {} -> {}, play {} -> {}", current_capture, new_capture,
             current_playback, new_playback);
    (void)engine.stack().use_null_sound_device();
    if (auto s = engine.stack().select_sound_devices(new_capture, new_playback); s != sipstack::kSuccess) {
        LOG_WARN(kEngineTarget, orl::contract::kSoundDevicesFailed, new_capture, new_playback, s);
        return orl::Error(SipError::native(s));
    }
    return {};
}

namespace {

constexpr std::int32_t kDefaultCapture = -1;
constexpr std::int32_t kDefaultPlayback = -2;

bool serves(const AudioDevice& device, bool input) { return (input ? device.input_count : device.output_count) > 0; }

bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One direction's choice against the listed devices; an index of the
// earlier form is written back as its device's name (or the default).
AudioDeviceChoice resolve_choice(Engine& engine, std::string_view key, bool input,
                                 const std::vector<AudioDevice>& devices) {
    AudioDeviceChoice choice{input ? "input" : "output", "default", read_setting_text(key, engine.store()), std::nullopt};
    std::string& name = choice.name;
    const auto first = name.find_first_not_of(" \t\r\n");
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
    if (name.empty()) name = "default";
    if (name == "default") return choice;
    const AudioDevice* found = nullptr;
    if (all_digits(name)) {
        const auto index = static_cast<std::uint32_t>(std::stoul(name));
        for (const AudioDevice& d : devices)
            if (d.id == index && serves(d, input)) found = &d;
        const std::string migrated = found ? found->name : "default";
        LOG_INFO(kEngineTarget, "audio {} device index {} stored as '{}'", choice.direction, name, migrated);
        if (auto written = database::settings::set_value(key, nlohmann::json(migrated).dump(), engine.store()); !written)
            LOG_WARN(kEngineTarget, "storing audio {} device '{}' failed: {}", choice.direction, migrated, written.message());
        name = migrated;
        if (!found) return choice;
    } else {
        for (const AudioDevice& d : devices)
            if (d.name == name && serves(d, input)) {
                found = &d;
                break;
            }
    }
    if (!found) {
        LOG_WARN(kEngineTarget, "audio {} device '{}' is not there; using the default device", choice.direction, name);
        choice.state = "missing";
        return choice;
    }
    choice.state = "resolved";
    choice.device_id = static_cast<std::int32_t>(found->id);
    return choice;
}

}  // namespace

std::vector<AudioDeviceChoice> apply_stored_devices(Engine& engine) {
    const std::vector<AudioDevice> devices = audio_device_list(engine);
    std::vector<AudioDeviceChoice> choices{resolve_choice(engine, database::keys::kAudioInput, true, devices),
                                           resolve_choice(engine, database::keys::kAudioOutput, false, devices)};
    const std::int32_t capture = choices[0].device_id.value_or(kDefaultCapture);
    const std::int32_t playback = choices[1].device_id.value_or(kDefaultPlayback);
    const auto selected = engine.stack().selected_sound_devices();
    const sipstack::SoundDeviceChoice current =
        selected ? *selected : sipstack::SoundDeviceChoice{kDefaultCapture, kDefaultPlayback};
    const int current_capture = current.capture, current_playback = current.playback;
    // Reopening the pair in use would break into a call's sound for nothing.
    if (capture == current_capture && playback == current_playback) return choices;
    auto opened = [](const AudioDeviceChoice& choice) { return choice.device_id ? choice.name : std::string("default"); };
    LOG_INFO(kEngineTarget, "opening audio devices: input '{}', output '{}'", opened(choices[0]), opened(choices[1]));
    auto switched = switch_snd_devs(engine, capture, playback);
    if (switched) return choices;
    LOG_WARN(kEngineTarget, "applying persisted audio devices failed: {}", switched.message());
    // A device that is listed but cannot be opened is as good as gone.
    for (AudioDeviceChoice& choice : choices)
        if (choice.state == "resolved") {
            choice.state = "missing";
            choice.device_id.reset();
        }
    // Calls would otherwise stay silent on the null device.
    LOG_WARN(kEngineTarget, "using the default audio devices instead");
    if (auto fallback = switch_snd_devs(engine, kDefaultCapture, kDefaultPlayback); !fallback)
        LOG_WARN(kEngineTarget, "opening the default audio devices failed: {}", fallback.message());
    return choices;
}

std::vector<AudioDevice> audio_device_list(Engine& engine) {
    (void)engine.stack().refresh_sound_devices();
    std::vector<AudioDevice> list;
    const unsigned count = engine.stack().sound_device_count();
    for (unsigned index = 0; index < count; ++index) {
        const auto info = engine.stack().sound_device_info(index);
        if (!info) continue;
        list.push_back(AudioDevice{index, utf8_lossy(info->name), info->input_count, info->output_count,
                                   info->default_samples_per_sec});
    }
    return list;
}

float codec_impairment(const std::optional<std::string>& codec) {
    if (!codec) return 0;
    const std::string name = ascii_upper(*codec);
    if (name == "GSM") return 20;
    if (name == "ILBC") return 17;
    if (name == "SPEEX") return 15;
    if (name == "G729" || name == "G.729") return 11;
    if (name == "OPUS") return 5;
    if (name == "G722" || name == "G.722") return 2;
    return 0;
}

void estimate_quality(StreamStats& stats) {
    const auto& s = stats.stat;
    const std::uint64_t total = static_cast<std::uint64_t>(s.rx_packets) + s.rx_loss;
    if (s.rx_packets < 50 || total == 0) {
        stats.mos.reset();
        stats.rx_loss_pct.reset();
        stats.quality = "unknown";
        return;
    }
    // A packet that arrived but was thrown away unplayed is as lost to the
    // listener as one the network dropped; a duplicate refused is not.
    const std::uint32_t unplayed = s.rx_discard > s.rx_dup ? s.rx_discard - s.rx_dup : 0;
    const std::uint64_t missing = std::min<std::uint64_t>(static_cast<std::uint64_t>(s.rx_loss) + unplayed, total);
    const float loss_pct = static_cast<float>(missing) * 100.0f / static_cast<float>(total);
    const float d = static_cast<float>(std::max(s.rtt_mean_us, 0)) / 2000.0f +
                    static_cast<float>(std::max(s.rx_jitter_mean_us, 0)) / 1000.0f;
    const float id = 0.024f * d + 0.11f * std::max(d - 177.3f, 0.0f);
    const float ie = codec_impairment(stats.codec);
    const float p = std::max(loss_pct, 0.0f);
    const float ie_eff = ie + (95.0f - ie) * p / (p + 4.3f);
    const float r = std::clamp(93.2f - id - ie_eff, 0.0f, 100.0f);
    const float mos = std::clamp(1.0f + 0.035f * r + 0.000007f * r * (r - 60.0f) * (100.0f - r), 1.0f, 4.5f);
    stats.mos = mos;
    stats.rx_loss_pct = loss_pct;
    stats.quality = mos >= 4.2f ? "excellent" : mos >= 4.0f ? "good" : mos >= 3.6f ? "fair" : mos >= 3.1f ? "poor" : "bad";
}

StreamStats call_stream_stats(Engine& engine, std::int32_t stack_call_id) {
    StreamStats stats;
    const ChosenStream chosen = choose_stream(engine, stack_call_id);
    if (!chosen.info_read) return stats;  // quality ""
    stats.codec = chosen.codec;
    stats.clock_rate = chosen.clock_rate;
    stats.quality = "unknown";
    if (!chosen.media_index) return stats;
    auto stat = engine.stack().stream_stat(stack_call_id, *chosen.media_index);
    if (!stat) return stats;
    stats.stat = std::move(*stat);
    estimate_quality(stats);
    return stats;
}

CallMediaInfo call_media_info(Engine& engine, std::int32_t stack_call_id) {
    const ChosenStream chosen = choose_stream(engine, stack_call_id);
    return CallMediaInfo{chosen.codec, chosen.clock_rate, std::nullopt};
}

}  // namespace sip
