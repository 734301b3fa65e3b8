#include "sip/stack/libre_media.h"

#include <map>
#include <mutex>

#include "common/log.h"
#include "sip/media/codecs.h"
#include "sip/media/conference_bridge.h"
#include "sip/media/sound_device.h"
#include "sip/media/wav_recorder.h"

namespace sipstack {

struct LibreMedia::Impl {
    media::ConferenceBridge bridge;
    media::CodecRegistry codecs;
    std::shared_ptr<media::SoundPort> sound_port = std::make_shared<media::SoundPort>();
    media::SoundDevices devices{bridge, sound_port};
    bool initialised = false;
    std::mutex rtp_ports_mutex;
    media::PortRange rtp_ports;

    std::mutex recorders_mutex;
    std::map<int, int> recorder_slots;  // recorder id -> bridge slot
    int next_recorder_id = 0;
};

LibreMedia::LibreMedia() : impl_(std::make_unique<Impl>()) {
    (void)impl_->bridge.add_port_at(0, impl_->sound_port);
}

LibreMedia::~LibreMedia() { shutdown(); }

media::ConferenceBridge& LibreMedia::bridge() { return impl_->bridge; }
media::CodecRegistry& LibreMedia::codecs() { return impl_->codecs; }

void LibreMedia::set_rtp_ports(media::PortRange ports) {
    std::lock_guard lock(impl_->rtp_ports_mutex);
    impl_->rtp_ports = ports;
}

media::StreamContext LibreMedia::streams() {
    std::lock_guard lock(impl_->rtp_ports_mutex);
    return {bridge(), codecs(), impl_->rtp_ports};
}

Status LibreMedia::init(const MediaConfig& config, const std::string& audio) {
    const auto choice = media::parse_audio_choice(audio);
    if (!choice) return kEInvalidArg;
    set_rtp_ports(config.rtp_ports);
    if (config.clock_rate != media::kBridgeClockRate)
        LOG_WARN("media", "clock rate {} asked for; the bridge runs at {}", config.clock_rate, media::kBridgeClockRate);
    if (Status s = impl_->devices.init(*choice, config.echo_tail_ms, config.noise_suppression); s != kSuccess) return s;
    Status s = impl_->devices.open(-1, -2);
    if (s != kSuccess) {
        LOG_WARN("media", "opening the default sound devices failed ({}); using the null device", s);
        s = impl_->devices.open_null();
    }
    impl_->initialised = s == kSuccess;
    return s;
}

void LibreMedia::shutdown() {
    impl_->devices.shutdown();
    std::lock_guard lock(impl_->recorders_mutex);
    for (const auto& [id, slot] : impl_->recorder_slots) (void)impl_->bridge.remove_port(slot);
    impl_->recorder_slots.clear();
    impl_->initialised = false;
}

Status LibreMedia::link_ports(int source, int sink) { return impl_->bridge.connect(source, sink); }
Status LibreMedia::unlink_ports(int source, int sink) { return impl_->bridge.disconnect(source, sink); }
// Levels are the running bridge's: before the stack starts (or after it
// stops) a change is refused as the library refuses it, not reported done.
Status LibreMedia::set_input_level(int slot, float level) {
    if (!impl_->initialised) return kEInvalidArg;
    return impl_->bridge.adjust_rx_level(slot, level);
}
Status LibreMedia::set_output_level(int slot, float level) {
    if (!impl_->initialised) return kEInvalidArg;
    return impl_->bridge.adjust_tx_level(slot, level);
}
Status LibreMedia::port_levels(int slot, unsigned* tx_level, unsigned* rx_level) {
    return impl_->bridge.signal_level(slot, tx_level, rx_level);
}

Status LibreMedia::create_recorder(const std::string& path, int* recorder_id) {
    Status status = kSuccess;
    std::shared_ptr<media::WavRecorderPort> port = media::WavRecorderPort::open(path, &status);
    if (!port) return status;
    const int slot = impl_->bridge.add_port(port);
    if (slot < 0) return kETooMany;
    std::lock_guard lock(impl_->recorders_mutex);
    const int id = impl_->next_recorder_id++;
    impl_->recorder_slots[id] = slot;
    if (recorder_id) *recorder_id = id;
    return kSuccess;
}

int LibreMedia::recorder_port(int recorder_id) {
    std::lock_guard lock(impl_->recorders_mutex);
    auto it = impl_->recorder_slots.find(recorder_id);
    return it == impl_->recorder_slots.end() ? -1 : it->second;
}

Status LibreMedia::destroy_recorder(int recorder_id) {
    int slot = -1;
    {
        std::lock_guard lock(impl_->recorders_mutex);
        auto it = impl_->recorder_slots.find(recorder_id);
        if (it == impl_->recorder_slots.end()) return kEInvalidArg;
        slot = it->second;
        impl_->recorder_slots.erase(it);
    }
    // The file is closed when the bridge lets go of the port.
    return impl_->bridge.remove_port(slot);
}

// Before init() the devices are not known and no clock may start.
Status LibreMedia::select_sound_devices(int capture_dev, int playback_dev) {
    if (!impl_->initialised) return kEInvalidOp;
    return impl_->devices.open(capture_dev, playback_dev);
}

Status LibreMedia::selected_sound_devices(int* capture_dev, int* playback_dev) {
    impl_->devices.current(capture_dev, playback_dev);
    return kSuccess;
}

Status LibreMedia::use_null_sound_device() {
    if (!impl_->initialised) return kEInvalidOp;
    return impl_->devices.open_null();
}
Status LibreMedia::refresh_sound_devices() { return impl_->devices.refresh(); }
unsigned LibreMedia::sound_device_count() { return impl_->initialised ? impl_->devices.count() : 0; }
Status LibreMedia::sound_device_info(unsigned index, AudioDevInfo* info) {
    if (!impl_->initialised) return kEInvalidOp;
    return impl_->devices.info(index, info);
}

Status LibreMedia::set_codec_priority(const std::string& codec_id, std::uint8_t priority) {
    return impl_->codecs.set_priority(codec_id, priority);
}

}  // namespace sipstack
