/*
 * Names transport types with string literals, which callers never free.
 */
#include "sip/stack/stack.h"

namespace sipstack {

const char* transport_type_name(TransportType type) {
    switch (type) {
        case TransportType::Udp: return "UDP";
        case TransportType::Tcp: return "TCP";
        case TransportType::Tls: return "TLS";
    }
    // Reached only by a value outside the enumerators; still not null.
    return "";
}

}  // namespace sipstack
