#include "sip/stack/libre_media.h"

// Placeholder until the media engine lands: no devices, no bridge.
namespace sipstack {

struct LibreMedia::Impl {};

LibreMedia::LibreMedia() : impl_(std::make_unique<Impl>()) {}
LibreMedia::~LibreMedia() = default;

Status LibreMedia::init(const MediaConfig&, const std::string&) { return kSuccess; }
void LibreMedia::shutdown() {}
Status LibreMedia::conf_connect(int, int) { return kENotFound; }
Status LibreMedia::conf_disconnect(int, int) { return kENotFound; }
Status LibreMedia::conf_adjust_rx_level(int, float) { return kENotFound; }
Status LibreMedia::conf_adjust_tx_level(int, float) { return kENotFound; }
Status LibreMedia::conf_get_signal_level(int, unsigned*, unsigned*) { return kENotFound; }
Status LibreMedia::recorder_create(const std::string&, int*) { return kENotFound; }
int LibreMedia::recorder_get_conf_port(int) { return -1; }
Status LibreMedia::recorder_destroy(int) { return kENotFound; }
Status LibreMedia::set_snd_dev(int, int) { return kSuccess; }
Status LibreMedia::get_snd_dev(int* capture_dev, int* playback_dev) {
    *capture_dev = -1;
    *playback_dev = -2;
    return kSuccess;
}
Status LibreMedia::set_null_snd_dev() { return kSuccess; }
Status LibreMedia::aud_dev_refresh() { return kSuccess; }
unsigned LibreMedia::aud_dev_count() { return 0; }
Status LibreMedia::aud_dev_get_info(unsigned, AudioDevInfo*) { return kENotFound; }
Status LibreMedia::codec_set_priority(const std::string&, std::uint8_t) { return kENotFound; }

}  // namespace sipstack
