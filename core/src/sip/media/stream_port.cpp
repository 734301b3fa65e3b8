#include "sip/media/stream_port.h"

#include <algorithm>
#include <utility>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace media {

namespace {

constexpr std::size_t kMaxDecodedFrames = 6;  // 120 ms: beyond that the oldest goes
constexpr std::size_t kMaxOutbox = 10;

}  // namespace

unsigned StreamPort::clock_rate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

bool StreamPort::get_frame(std::span<std::int16_t> frame) {
    std::lock_guard lock(mutex_);
    if (decoded_.empty()) return false;
    const auto& f = decoded_.front();
    std::fill(frame.begin(), frame.end(), std::int16_t{0});
    std::copy_n(f.begin(), std::min(f.size(), frame.size()), frame.begin());
    decoded_.pop_front();
    return true;
}

void StreamPort::put_frame(std::span<const std::int16_t> frame) {
    std::lock_guard lock(mutex_);
    if (!mqueue_) return;
    if (sending_ && encoder_ && frame.size() == rate_ / kFramesPerSecond) {
        auto payload = encoder_->encode(frame);
        ++gathered_frames_;
        if (!payload.empty()) {
            if (outbox_.size() >= kMaxOutbox) outbox_.pop_front();
            outbox_.push_back({std::move(payload), gathered_frames_});
            gathered_frames_ = 0;
        }
    }
    // One wake-up per tick: the loop sends what is queued and decodes the next frame.
    (void)mqueue_push(mqueue_, 0, nullptr);
}

void StreamPort::attach(struct mqueue* mq) {
    std::lock_guard lock(mutex_);
    mqueue_ = mq;
}

void StreamPort::configure(unsigned rate, std::unique_ptr<Encoder> encoder, bool sending) {
    std::lock_guard lock(mutex_);
    if (rate != rate_) decoded_.clear();
    rate_ = rate;
    if (encoder) {
        encoder_ = std::move(encoder);
        gathered_frames_ = 0;
    }
    sending_ = sending;
    if (!sending_) outbox_.clear();
}

void StreamPort::set_sending(bool sending) {
    std::lock_guard lock(mutex_);
    sending_ = sending;
    if (!sending_) outbox_.clear();
}

std::deque<StreamPort::Payload> StreamPort::take_outbox() {
    std::lock_guard lock(mutex_);
    return std::exchange(outbox_, {});
}

void StreamPort::push_decoded(std::vector<std::int16_t> frame) {
    std::lock_guard lock(mutex_);
    if (decoded_.size() >= kMaxDecodedFrames) decoded_.pop_front();
    decoded_.push_back(std::move(frame));
}

std::size_t StreamPort::decoded_count() const {
    std::lock_guard lock(mutex_);
    return decoded_.size();
}

void StreamPort::clear_decoded() {
    std::lock_guard lock(mutex_);
    decoded_.clear();
}

}  // namespace media
