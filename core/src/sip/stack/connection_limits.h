#pragma once
// How many TCP and TLS connections peers may hold open to the phone, and for
// how long. Every accepted connection takes a descriptor and a slot of the
// loop's table, which the user's own calls, their media and the registration
// share: a stranger on the network must not be able to take them all. The
// account's PBX is never refused, nor closed by these rules.

#include <chrono>
#include <cstddef>

namespace sipstack {

struct ConnectionLimits {
    // Open at once from one address, and from all addresses but the PBX's.
    std::size_t per_address = 32;
    std::size_t total = 256;
    // A connection that has brought no message libre could read by then is closed.
    std::chrono::milliseconds first_message{10000};
    // A stranger's connection that has brought no message for this long is closed.
    std::chrono::milliseconds idle{180000};
    // Descriptors no stranger's connection may take.
    std::size_t reserve = 128;
};

}  // namespace sipstack
