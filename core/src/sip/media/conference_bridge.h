#pragma once
// The conference bridge: ports in numbered slots (slot 0 is the sound
// device), directed connections from a source slot to a sink slot, a gain
// per port and direction, and the signal level each way. Every 20 ms the
// clock calls tick(): each port gives one frame, each sink receives the
// saturated sum of its sources. Ports at other clock rates are resampled to
// and from the bridge's 16 kHz.
//
// Every method is safe from any thread; tick() runs on the clock thread and
// holds the bridge's lock for its duration, so once remove_port() returns the
// port is no longer called.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sip/media/bridge_port.h"
#include "sip/media/media_status.h"
#include "sip/media/resampler.h"

namespace media {

class ConferenceBridge {
public:
    explicit ConferenceBridge(unsigned max_ports = 64);

    // Puts the port into `slot` (which must be free). kETooMany when the
    // slot is outside the bridge.
    Status add_port_at(int slot, std::shared_ptr<BridgePort> port);
    // Puts the port into the lowest free slot above 0; -1 when full.
    int add_port(std::shared_ptr<BridgePort> port);
    // Drops the port and every connection from or to it.
    Status remove_port(int slot);
    bool has_port(int slot) const;

    Status connect(int source, int sink);
    Status disconnect(int source, int sink);
    bool connected(int source, int sink) const;

    // Gain factors: 1.0 passes the signal unchanged, 0 silences it.
    // rx: what the port puts into the bridge; tx: what the bridge sends to it.
    Status adjust_rx_level(int slot, float level);
    Status adjust_tx_level(int slot, float level);
    // Levels of the last tick: tx what the bridge sent to the port, rx what
    // it received from it.
    Status signal_level(int slot, unsigned* tx_level, unsigned* rx_level) const;

    void tick();

    // Whether any port besides the sound device's is in the bridge: a call's
    // stream or a recorder, something for the clock to carry.
    bool carrying() const;
    // Told each time carrying() may have changed (the first such port came,
    // the last one went), after the bridge's lock is let go, one call at a
    // time. The watcher set empty returns only once no call of the old one
    // is running.
    void set_carrying_watcher(std::function<void()> watcher);

private:
    struct Slot {
        std::shared_ptr<BridgePort> port;
        unsigned rate = 0;  // the rate the resamplers were made for
        std::unique_ptr<Resampler> to_bridge;    // port rate -> 16 kHz
        std::unique_ptr<Resampler> from_bridge;  // 16 kHz -> port rate
        float rx_gain = 1.0f;
        float tx_gain = 1.0f;
        unsigned rx_level = 0;
        unsigned tx_level = 0;
        bool has_signal = false;
        std::vector<int> sinks;
        std::vector<std::int16_t> rx_frame;  // this tick's frame, at 16 kHz, after gain
    };

    bool carrying_locked() const;
    void tell_carrying_watcher();

    bool valid_slot(int slot) const { return slot >= 0 && slot < static_cast<int>(slots_.size()) && slots_[slot].port; }
    void install(int slot, std::shared_ptr<BridgePort> port);
    void fit_resamplers(Slot& s, unsigned rate);
    // A resampler for the rates, restarted from the spares when one fits.
    std::unique_ptr<Resampler> resampler(unsigned in_rate, unsigned out_rate);
    // Keeps the slot's resamplers as spares while there is room.
    void spare_resamplers(Slot& s);

    mutable std::mutex mutex_;
    std::mutex watcher_mutex_;  // taken before mutex_, never inside it
    std::function<void()> carrying_watcher_;
    std::vector<Slot> slots_;
    std::vector<std::int32_t> mix_;
    std::vector<std::int16_t> out_;
    std::vector<std::int16_t> scratch_;
    // Resamplers of ports gone, for the next port of their rate: a call's
    // stream would make two for each call otherwise.
    std::vector<std::unique_ptr<Resampler>> spares_;
};

}  // namespace media
