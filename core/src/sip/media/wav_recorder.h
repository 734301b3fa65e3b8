#pragma once
// A bridge port that records what the bridge sends it into a WAV file:
// 16 kHz, mono, 16-bit PCM. It never feeds the bridge.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sip/media/bridge_port.h"
#include "sip/media/media_status.h"

typedef struct sf_private_tag SNDFILE;

namespace media {

class WavRecorderPort final : public BridgePort {
public:
    // Creates the file, which must not exist yet (a symbolic link, dangling
    // or not, counts as existing), readable by the user only. Names not
    // ending in ".wav" are refused with kENotSup. Null on failure, with the
    // status in `*status`.
    static std::unique_ptr<WavRecorderPort> open(const std::string& path, Status* status);

    // Writes what is buffered and the final header sizes. Destroy the port
    // only once the bridge no longer calls it.
    ~WavRecorderPort() override;
    WavRecorderPort(const WavRecorderPort&) = delete;
    WavRecorderPort& operator=(const WavRecorderPort&) = delete;

    std::string name() const override { return path_; }
    unsigned clock_rate() const override { return kBridgeClockRate; }
    bool get_frame(std::span<std::int16_t> frame) override;
    void put_frame(std::span<const std::int16_t> frame) override;

    const std::string& path() const { return path_; }

private:
    WavRecorderPort(int fd, SNDFILE* file, std::string path);
    void flush();

    int fd_;
    SNDFILE* file_;
    std::string path_;
    // Frames are gathered and written about once a second, so the clock
    // thread makes one write (and one header update) per second, not fifty.
    std::vector<std::int16_t> pending_;
    bool write_failed_ = false;
};

}  // namespace media
