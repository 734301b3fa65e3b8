#pragma once
// A bridge port that writes what it receives into a WAV file: 16 kHz mono
// PCM16. The file is created new (an existing file or a symbolic link in
// its place is refused).

#include <memory>
#include <mutex>
#include <string>

#include "sip/media/bridge_port.h"
#include "sip/stack/stack.h"

struct sf_private_tag;

namespace media {

class WavRecorderPort final : public BridgePort {
public:
    // Null on failure, with the status in `*status`.
    static std::unique_ptr<WavRecorderPort> open(const std::string& path, sipstack::Status* status);
    ~WavRecorderPort() override;
    WavRecorderPort(const WavRecorderPort&) = delete;
    WavRecorderPort& operator=(const WavRecorderPort&) = delete;

    std::string name() const override { return "recorder"; }
    unsigned clock_rate() const override { return kBridgeClockRate; }
    bool get_frame(std::span<std::int16_t>) override { return false; }
    void put_frame(std::span<const std::int16_t> frame) override;

private:
    explicit WavRecorderPort(struct sf_private_tag* file) : file_(file) {}
    std::mutex mutex_;
    struct sf_private_tag* file_;
};

}  // namespace media
