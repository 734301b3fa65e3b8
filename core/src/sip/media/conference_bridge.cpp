/*
 * Mixes audio between ports held in slots: each tick pulls a frame from the ports, brings it to
 * the bridge's rate, then hands every sink the sum of the sources connected to it. A connection is
 * stored as the sink's number in the source slot's list, so mixing searches those lists for each
 * sink. mutex_ guards the slots, the spare resamplers and the shared buffers, and the private
 * helpers that touch them expect the caller to hold it. Adding or removing a port decides under
 * that lock whether carrying() changed, and calls the watcher only after releasing it.
 */
#include "sip/media/conference_bridge.h"

#include <algorithm>
#include <cmath>

#include "sip/media/signal_level.h"

namespace media {

namespace {

// Takes 64 bits so that sums and gained samples arrive unwrapped: 40000 becomes 32767 and -40000
// becomes -32768.
std::int16_t saturate(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX));
}

// At unity gain the samples stay bit for bit the same. Otherwise they are rounded and clamped:
// 30000 at gain 1.5 is 45000, held at 32767.
void apply_gain(std::span<std::int16_t> frame, float gain) {
    if (gain == 1.0f) return;
    for (auto& s : frame) s = saturate(std::lround(static_cast<double>(s) * gain));
}

unsigned frame_samples(unsigned rate) { return rate / kFramesPerSecond; }

// Both ways for two ports at once.
constexpr std::size_t kSpareResamplers = 4;

}  // namespace

// slots_ is never resized afterwards, so a slot number stays a usable index. The two work buffers
// are allocated here, not on each tick.
ConferenceBridge::ConferenceBridge(unsigned max_ports)
    : slots_(max_ports), mix_(kBridgeFrameSamples), out_(kBridgeFrameSamples) {}

// The caller holds mutex_ and has checked that the slot is in range and free and that the port is
// not null.
void ConferenceBridge::install(int slot, std::shared_ptr<BridgePort> port) {
    Slot& s = slots_[slot];
    // Comes before the reset below, which would destroy resamplers the slot still held.
    spare_resamplers(s);
    s = Slot{};
    // The fresh slot has rate 0, so any real rate counts as a change here. The port is still
    // needed for this call, which is why it is moved into the slot last.
    fit_resamplers(s, port->clock_rate());
    s.rx_frame.assign(kBridgeFrameSamples, 0);
    s.port = std::move(port);
}

// A port may change its rate (a call stream whose codec changed).
void ConferenceBridge::fit_resamplers(Slot& s, unsigned rate) {
    // Runs for every port on every tick, so an unchanged rate must return at once. A port at the
    // bridge's own rate ends with both pointers null, and tick() takes that as the sign to skip
    // resampling.
    if (rate == s.rate) return;
    s.rate = rate;
    spare_resamplers(s);
    if (rate != kBridgeClockRate) {
        s.to_bridge = resampler(rate, kBridgeClockRate);
        s.from_bridge = resampler(kBridgeClockRate, rate);
    }
}

std::unique_ptr<Resampler> ConferenceBridge::resampler(unsigned in_rate, unsigned out_rate) {
    // Direction matters: a resampler from 8000 to 16000 cannot serve a request from 16000 to 8000.
    const auto fits = [&](const std::unique_ptr<Resampler>& r) { return r->in_rate() == in_rate && r->out_rate() == out_rate; };
    if (auto it = std::find_if(spares_.begin(), spares_.end(), fits); it != spares_.end()) {
        std::unique_ptr<Resampler> spare = std::move(*it);
        spares_.erase(it);
        // The spare last worked on another stream, so it is restarted before the new one uses it.
        spare->restart();
        return spare;
    }
    return std::make_unique<Resampler>(in_rate, out_rate);
}

void ConferenceBridge::spare_resamplers(Slot& s) {
    for (std::unique_ptr<Resampler>* r : {&s.to_bridge, &s.from_bridge}) {
        // An invalid resampler, or one that finds the four places taken, is destroyed by the reset
        // below. In either case the slot ends up with none.
        if (*r && (*r)->valid() && spares_.size() < kSpareResamplers) spares_.push_back(std::move(*r));
        r->reset();
    }
}

Status ConferenceBridge::add_port_at(int slot, std::shared_ptr<BridgePort> port) {
    if (!port || port->clock_rate() == 0) return kEInvalidArg;
    bool began = false;
    {
        std::lock_guard lock(mutex_);
        if (slot < 0 || slot >= static_cast<int>(slots_.size())) return kETooMany;
        if (slots_[slot].port) return kEBusy;
        // Must be worked out before install(), after which carrying_locked() would be true for any
        // slot but 0.
        began = slot != 0 && !carrying_locked();
        install(slot, std::move(port));
    }
    if (began) tell_carrying_watcher();
    return kSuccess;
}

int ConferenceBridge::add_port(std::shared_ptr<BridgePort> port) {
    if (!port || port->clock_rate() == 0) return -1;
    int added = -1;
    bool began = false;
    {
        std::lock_guard lock(mutex_);
        // Slot 0 is passed over, since it is kept for the sound device.
        for (int slot = 1; slot < static_cast<int>(slots_.size()); ++slot)
            if (!slots_[slot].port) {
                began = !carrying_locked();
                install(slot, std::move(port));
                added = slot;
                break;
            }
    }
    if (began) tell_carrying_watcher();
    return added;
}

Status ConferenceBridge::remove_port(int slot) {
    std::shared_ptr<BridgePort> released;  // destroyed after the lock is let go
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        if (!valid_slot(slot)) return kEInvalidArg;
        released = std::move(slots_[slot].port);
        spare_resamplers(slots_[slot]);
        slots_[slot] = Slot{};
        // Slot numbers are reused. An entry left behind would connect the old sources to whichever
        // port takes this slot next.
        for (auto& s : slots_) std::erase(s.sinks, slot);
        // With ports in slots 1 and 2, removing the first leaves this false and removing the
        // second makes it true.
        ended = slot != 0 && !carrying_locked();
    }
    if (ended) tell_carrying_watcher();
    return kSuccess;
}

bool ConferenceBridge::carrying() const {
    std::lock_guard lock(mutex_);
    return carrying_locked();
}

bool ConferenceBridge::carrying_locked() const {
    // Also keeps begin() + 1 below from stepping past the end of an empty vector.
    if (slots_.size() <= 1) return false;
    return std::any_of(slots_.begin() + 1, slots_.end(), [](const Slot& s) { return s.port != nullptr; });
}

void ConferenceBridge::set_carrying_watcher(std::function<void()> watcher) {
    // tell_carrying_watcher() holds the same mutex during the call, so this waits for a running
    // watcher to finish. A watcher must therefore not call this method itself.
    std::lock_guard lock(watcher_mutex_);
    carrying_watcher_ = std::move(watcher);
}

// Must be called without mutex_, so that the watcher can ask carrying() for the current state; it
// is passed none.
void ConferenceBridge::tell_carrying_watcher() {
    std::lock_guard lock(watcher_mutex_);
    if (carrying_watcher_) carrying_watcher_();
}

bool ConferenceBridge::has_port(int slot) const {
    std::lock_guard lock(mutex_);
    return valid_slot(slot);
}

Status ConferenceBridge::connect(int source, int sink) {
    std::lock_guard lock(mutex_);
    if (!valid_slot(source) || !valid_slot(sink) || source == sink) return kEInvalidArg;
    auto& sinks = slots_[source].sinks;
    // A repeated connect succeeds without a second entry. disconnect() erases just one, so a
    // duplicate would keep the connection alive.
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
    return kSuccess;
}

Status ConferenceBridge::disconnect(int source, int sink) {
    std::lock_guard lock(mutex_);
    if (!valid_slot(source) || !valid_slot(sink)) return kEInvalidArg;
    auto& sinks = slots_[source].sinks;
    auto it = std::find(sinks.begin(), sinks.end(), sink);
    if (it == sinks.end()) return kENotFound;
    sinks.erase(it);
    return kSuccess;
}

bool ConferenceBridge::connected(int source, int sink) const {
    std::lock_guard lock(mutex_);
    if (!valid_slot(source)) return false;
    const auto& sinks = slots_[source].sinks;
    return std::find(sinks.begin(), sinks.end(), sink) != sinks.end();
}

Status ConferenceBridge::adjust_rx_level(int slot, float level) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(level >= 0.0f) || !std::isfinite(level)) return kEInvalidArg;
    std::lock_guard lock(mutex_);
    if (!valid_slot(slot)) return kEInvalidArg;
    slots_[slot].rx_gain = level;
    return kSuccess;
}

Status ConferenceBridge::adjust_tx_level(int slot, float level) {
    if (!(level >= 0.0f) || !std::isfinite(level)) return kEInvalidArg;
    std::lock_guard lock(mutex_);
    if (!valid_slot(slot)) return kEInvalidArg;
    slots_[slot].tx_gain = level;
    return kSuccess;
}

Status ConferenceBridge::signal_level(int slot, unsigned* tx_level, unsigned* rx_level) const {
    std::lock_guard lock(mutex_);
    if (!valid_slot(slot)) return kEInvalidArg;
    if (tx_level) *tx_level = slots_[slot].tx_level;
    if (rx_level) *rx_level = slots_[slot].rx_level;
    return kSuccess;
}

// Works in two passes, because a sink's sum needs this tick's frames from all its sources,
// including those in higher slots.
void ConferenceBridge::tick() {
    std::lock_guard lock(mutex_);
    // Gather: one frame from every port, at the bridge's rate.
    for (auto& s : slots_) {
        if (!s.port) continue;
        const unsigned rate = s.port->clock_rate();
        if (rate == 0) {
            s.has_signal = false;
            continue;
        }
        fit_resamplers(s, rate);
        const unsigned n = frame_samples(rate);
        bool got = false;
        if (s.to_bridge) {
            // The scratch frame has the port's own length: at 8000 Hz, 160 samples go in and 320
            // come out in rx_frame.
            scratch_.assign(n, 0);
            got = s.port->get_frame(scratch_);
            if (got) s.to_bridge->process(scratch_, s.rx_frame);
        } else {
            got = s.port->get_frame(s.rx_frame);
        }
        if (!got) std::fill(s.rx_frame.begin(), s.rx_frame.end(), std::int16_t{0});
        apply_gain(s.rx_frame, s.rx_gain);
        // A port that gave nothing or has gain 0 is left out of every sum. The level below is
        // measured after the gain.
        s.has_signal = got && s.rx_gain != 0.0f;
        s.rx_level = got ? media::signal_level(s.rx_frame) : 0;
    }
    // Mix: every sink gets the saturated sum of its sources.
    std::vector<std::int16_t>& out = out_;
    for (int sink = 0; sink < static_cast<int>(slots_.size()); ++sink) {
        Slot& dst = slots_[sink];
        if (!dst.port || dst.rate == 0) continue;
        // Sums are kept in 32 bits and clamped once at the end, so the order of sources does not
        // matter: 30000 + 10000 - 20000 gives 20000, where clamping at each step would give 12767.
        std::fill(mix_.begin(), mix_.end(), 0);
        for (const auto& src : slots_) {
            // Whatever was connected, a port is never sent its own audio:
            // a party that hears itself back hears an echo of its own voice.
            if (&src == &dst || !src.port || !src.has_signal) continue;
            if (std::find(src.sinks.begin(), src.sinks.end(), sink) == src.sinks.end()) continue;
            for (unsigned i = 0; i < kBridgeFrameSamples; ++i) mix_[i] += src.rx_frame[i];
        }
        // The gain applies to the wide sum before clamping: 40000 at 0.5 gives 20000, not 16384.
        for (unsigned i = 0; i < kBridgeFrameSamples; ++i)
            out[i] = saturate(dst.tx_gain == 1.0f ? mix_[i] : std::llround(static_cast<double>(mix_[i]) * dst.tx_gain));
        dst.tx_level = media::signal_level(out);
        if (dst.from_bridge) {
            scratch_.assign(frame_samples(dst.rate), 0);
            dst.from_bridge->process(out, scratch_);
            dst.port->put_frame(scratch_);
        } else {
            dst.port->put_frame(out);
        }
    }
}

}  // namespace media
