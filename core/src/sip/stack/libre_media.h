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

    // `audio`: "" (PortAudio, the null device when there is none), "null", or
    // "null:tone=HZ". Opens the default devices and starts the bridge clock.
    Status init(const MediaConfig& config, const std::string& audio);
    void shutdown();

    Status conf_connect(int source, int sink);
    Status conf_disconnect(int source, int sink);
    Status conf_adjust_rx_level(int slot, float level);
    Status conf_adjust_tx_level(int slot, float level);
    Status conf_get_signal_level(int slot, unsigned* tx_level, unsigned* rx_level);

    Status recorder_create(const std::string& path, int* recorder_id);
    int recorder_get_conf_port(int recorder_id);
    Status recorder_destroy(int recorder_id);

    Status set_snd_dev(int capture_dev, int playback_dev);
    Status get_snd_dev(int* capture_dev, int* playback_dev);
    Status set_null_snd_dev();
    Status aud_dev_refresh();
    unsigned aud_dev_count();
    Status aud_dev_get_info(unsigned index, AudioDevInfo* info);

    Status codec_set_priority(const std::string& codec_id, std::uint8_t priority);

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
