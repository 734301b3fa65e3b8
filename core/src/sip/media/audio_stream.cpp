#include "sip/media/audio_stream.h"

// Placeholder until the media engine lands: streams cannot be made.
namespace media {

struct AudioStream::Impl {};

AudioStream::AudioStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioStream::~AudioStream() = default;

std::unique_ptr<AudioStream> AudioStream::create(sipstack::LibreMedia&, struct sdp_session*, const struct sa&,
                                                 sipstack::Status* status) {
    *status = sipstack::kENotFound;
    return nullptr;
}
struct sdp_media* AudioStream::sdp_media() const { return nullptr; }
sipstack::Status AudioStream::apply_negotiation() { return sipstack::kENotFound; }
void AudioStream::set_local_direction(sipstack::MediaDir) {}
sipstack::MediaDir AudioStream::direction() const { return sipstack::MediaDir::None; }
int AudioStream::conf_slot() const { return -1; }
sipstack::Status AudioStream::send_dtmf(const std::string&) { return sipstack::kENotFound; }
sipstack::Status AudioStream::info(sipstack::StreamInfo*) const { return sipstack::kENotFound; }
sipstack::Status AudioStream::stat(sipstack::StreamStat*) const { return sipstack::kENotFound; }
std::string AudioStream::dump() const { return {}; }

}  // namespace media
