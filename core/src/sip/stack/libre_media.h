#pragma once
// The media half of the libre stack: sound devices (PortAudio, or the clocked
// null device), the conference bridge, codecs and their priorities, WAV
// recorders. Its methods are safe to call from any thread; streams are made
// through media::AudioStream on the loop thread.

#include <memory>
#include <string>

#include "sip/media/stream_context.h"
#include "sip/stack/stack.h"

namespace media {
class ConferenceBridge;
class CodecRegistry;
}  // namespace media

namespace sipstack {

class LibreMedia {
public:
    LibreMedia();
    ~LibreMedia();
    LibreMedia(const LibreMedia&) = delete;
    LibreMedia& operator=(const LibreMedia&) = delete;

    // `audio`: "" (PortAudio, the null device when there is none), "null",
    // "null:tone=HZ" or "null:voice=HZ". Opens the default devices and starts the bridge clock.
    Status init(const MediaConfig& config, const std::string& audio);
    void shutdown();

    Status link_ports(int source, int sink);
    Status unlink_ports(int source, int sink);
    Status set_input_level(int slot, float level);
    Status set_output_level(int slot, float level);
    Status port_levels(int slot, unsigned* tx_level, unsigned* rx_level);

    Status create_recorder(const std::string& path, int* recorder_id);
    int recorder_port(int recorder_id);
    Status destroy_recorder(int recorder_id);

    Status select_sound_devices(int capture_dev, int playback_dev);
    Status selected_sound_devices(int* capture_dev, int* playback_dev);
    Status use_null_sound_device();
    Status refresh_sound_devices();
    unsigned sound_device_count();
    Status sound_device_info(unsigned index, AudioDevInfo* info);

    Status set_codec_priority(const std::string& codec_id, std::uint8_t priority);

    // What the call streams plug into.
    media::ConferenceBridge& bridge();
    media::CodecRegistry& codecs();
    // What the next call's stream plugs into, its ports included.
    media::StreamContext streams();
    // The ports the next calls' media sockets bind to; calls up keep theirs.
    void set_rtp_ports(media::PortRange ports);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sipstack
