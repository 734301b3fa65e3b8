#pragma once
// The public addresses of a call's media sockets, learnt from a STUN server
// with a Binding request sent from each socket itself, so that the address a
// NAT gives that very socket is the one the SDP names. The exchange blocks
// for a bounded time: an offer must not leave before its addresses are
// known, and a server that stays silent must not hold the call up for long.

#include <chrono>
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

struct sdp_session;

namespace media {

class AudioStream;

struct MappedAddress {
    std::string host;  // dotted IPv4 text
    std::uint16_t port = 0;
};

inline constexpr std::chrono::milliseconds kStunBudget{2000};

class StunMapper {
public:
    // `server` is a host with an optional ":port" (3478 when absent).
    explicit StunMapper(std::string server);

    const std::string& server() const { return server_; }

    // One Binding exchange from each UDP socket in `fds`, all at once, with
    // retransmissions, waiting at most `budget` in total. The mapped
    // addresses come back in the order of `fds`; any socket left unanswered
    // or refused fails the whole mapping.
    orl::Result<std::vector<MappedAddress>> map(const std::vector<int>& fds, std::chrono::milliseconds budget);

private:
    orl::Status resolve();

    std::string server_;
    std::optional<sockaddr_in> addr_;  // resolved on first use, kept once known
};

// Maps the stream's RTP and RTCP sockets and writes the public addresses into
// `session` (c= and the m= port) and the media line (a=rtcp), and returns
// them, RTP first. On failure the local addresses stay, one warning is
// logged and nothing is returned.
std::vector<MappedAddress> apply_public_addresses(StunMapper& mapper, AudioStream& stream, struct sdp_session* session,
                            std::chrono::milliseconds budget = kStunBudget);

}  // namespace media
