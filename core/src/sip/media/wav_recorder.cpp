#include "sip/media/wav_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <sndfile.h>

#include "common/contract_texts.h"
#include "common/ascii.h"
#include "common/log.h"

namespace media {
namespace {

constexpr const char* kLogTarget = orl::contract::kMediaLogTarget;
constexpr std::size_t kPendingSamples = kBridgeClockRate;  // one second

bool has_wav_extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = orl::ascii_lower(slash == std::string::npos ? path : path.substr(slash + 1));
    return name.size() >= 4 && name.ends_with(".wav");
}

}  // namespace

std::unique_ptr<WavRecorderPort> WavRecorderPort::open(const std::string& path, Status* status) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        *status = kEInvalidArg;
        return nullptr;
    }
    if (!has_wav_extension(path)) {
        *status = kENotSup;
        return nullptr;
    }
    // O_EXCL with O_NOFOLLOW: an existing file is never overwritten, and a
    // link planted at the name never leads the recording elsewhere.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *status = from_errno(errno);
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(kBridgeClockRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // The descriptor stays ours (close_desc false): it is closed exactly once, here or in the destructor.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        LOG_WARN(kLogTarget, "recorder {}: {}", path, sf_strerror(nullptr));
        ::close(fd);
        ::unlink(path.c_str());
        *status = kEUnknown;
        return nullptr;
    }
    *status = kSuccess;
    return std::unique_ptr<WavRecorderPort>(new WavRecorderPort(fd, file, path));
}

WavRecorderPort::WavRecorderPort(int fd, SNDFILE* file, std::string path)
    : fd_(fd), file_(file), path_(std::move(path)) {
    pending_.reserve(kPendingSamples + kBridgeFrameSamples);
}

WavRecorderPort::~WavRecorderPort() {
    flush();
    const int closed = sf_close(file_);
    if (::close(fd_) != 0 || closed != 0) write_failed_ = true;
    if (write_failed_) LOG_WARN(kLogTarget, "recorder {}: the file could not be written in full", path_);
}

bool WavRecorderPort::get_frame(std::span<std::int16_t>) { return false; }

void WavRecorderPort::put_frame(std::span<const std::int16_t> frame) {
    pending_.insert(pending_.end(), frame.begin(), frame.end());
    if (pending_.size() >= kPendingSamples) flush();
}

void WavRecorderPort::flush() {
    if (pending_.empty()) return;
    const auto count = static_cast<sf_count_t>(pending_.size());
    if (sf_write_short(file_, pending_.data(), count) != count) write_failed_ = true;
    pending_.clear();
    // Keeps the header's sizes true on disk, so a recording cut short by a
    // crash still opens.
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

}  // namespace media
