#include "sip/media/wav_recorder.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>

namespace media {

std::unique_ptr<WavRecorderPort> WavRecorderPort::open(const std::string& path, sipstack::Status* status) {
    auto fail = [status](sipstack::Status s) -> std::unique_ptr<WavRecorderPort> {
        if (status) *status = s;
        return nullptr;
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(sipstack::from_errno(errno));
    SF_INFO info{};
    info.samplerate = static_cast<int>(kBridgeClockRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        ::close(fd);
        ::unlink(path.c_str());
        return fail(sipstack::kEUnknown);
    }
    if (status) *status = sipstack::kSuccess;
    return std::unique_ptr<WavRecorderPort>(new WavRecorderPort(file));
}

WavRecorderPort::~WavRecorderPort() {
    if (file_) sf_close(file_);
}

void WavRecorderPort::put_frame(std::span<const std::int16_t> frame) {
    std::lock_guard lock(mutex_);
    if (file_) (void)sf_write_short(file_, frame.data(), static_cast<sf_count_t>(frame.size()));
}

}  // namespace media
