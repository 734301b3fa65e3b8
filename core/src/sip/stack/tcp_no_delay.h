#pragma once
// Nagle's algorithm holds a small segment back until the previous one is
// acknowledged: a 200 right after a 180 would wait for the peer's delayed
// acknowledgement (some 40 ms). libre gives no hold of its connections'
// sockets but through the messages read from them, so every such message
// passes here before anything is sent in answer.

struct sip_msg;

namespace sipstack {

// Sets TCP_NODELAY on the connection `msg` came over; nothing for UDP.
void set_tcp_no_delay(const struct sip_msg* msg);

}  // namespace sipstack
