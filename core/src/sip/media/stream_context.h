#pragma once
// What a call's audio stream plugs into: the bridge it puts its port on, and
// the codecs it offers and accepts, and the ports its sockets bind to. Whoever owns them keeps both alive for
// as long as any stream made with them.

#include "sip/media/port_range.h"

namespace media {

class CodecRegistry;
class ConferenceBridge;

struct StreamContext {
    ConferenceBridge& bridge;
    const CodecRegistry& codecs;
    PortRange rtp_ports{};
};

}  // namespace media
