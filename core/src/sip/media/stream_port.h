#pragma once
// A call stream's face towards the conference bridge, shared between the
// bridge's clock thread and the libre loop. The clock thread takes decoded
// frames and hands over what it captured, encoded into the outbox; the loop
// sends the outbox and decodes the next frame each time the port wakes it.
// Only what this class guards crosses threads: libre objects stay on the loop.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sip/media/bridge_port.h"
#include "sip/media/codecs.h"

struct mqueue;

namespace media {

class StreamPort final : public BridgePort {
public:
    std::string name() const override { return "call stream"; }
    unsigned clock_rate() const override;
    bool get_frame(std::span<std::int16_t> frame) override;
    void put_frame(std::span<const std::int16_t> frame) override;

    // An encoded payload and the 20 ms frames it holds.
    struct Payload {
        std::vector<std::uint8_t> bytes;
        unsigned frames = 1;
    };

    // Loop side.
    void attach(struct mqueue* mq);
    void configure(unsigned rate, std::unique_ptr<Encoder> encoder, bool sending);
    void set_sending(bool sending);
    std::deque<Payload> take_outbox();
    void push_decoded(std::vector<std::int16_t> frame);
    std::size_t decoded_count() const;
    void clear_decoded();

private:
    mutable std::mutex mutex_;
    unsigned rate_ = kBridgeClockRate;
    std::unique_ptr<Encoder> encoder_;
    bool sending_ = false;
    struct mqueue* mqueue_ = nullptr;
    std::deque<Payload> outbox_;
    unsigned gathered_frames_ = 0;  // taken by an encoder that packs several into one payload
    std::deque<std::vector<std::int16_t>> decoded_;
};

}  // namespace media
