#pragma once
// The audio stream of one call: an RTP/RTCP socket pair on libre, the codec
// the offer/answer chose, a jitter buffer, RFC 4733 telephone events, and a
// port on the conference bridge. Every method runs on the libre loop thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sip/media/media_status.h"
#include "sip/media/srtp_keying.h"
#include "sip/media/stream_context.h"
#include "sip/media/stream_types.h"
#include "sip/media/stun_mapping.h"

struct sdp_media;
struct sdp_session;
struct sa;
struct rtp_sock;

namespace media {

class AudioStream {
public:
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Binds RTP and RTCP on `local` (port 0: a free even port) and adds the
    // audio media line with our enabled codecs, by priority, and
    // telephone-event to `session`. Null on failure, with the status in `*status`.
    static std::unique_ptr<AudioStream> create(StreamContext context, struct sdp_session* session,
                                               const struct sa& local, Status* status);
    // The same, with media secured as `srtp` says. Disabled: plain RTP/AVP,
    // SAVP offers refused. Optional: RTP/AVP offered with our keys, SRTP when
    // the peer takes one, plain RTP when not. Mandatory: RTP/SAVP, nothing
    // without keys both ways.
    static std::unique_ptr<AudioStream> create(StreamContext context, struct sdp_session* session,
                                               const struct sa& local, SrtpMode srtp, Status* status);

    struct sdp_media* sdp_media() const;

    // ICE on this stream's sockets, controlling when we make the first
    // offer; `reflexive` holds the public addresses STUN found for RTP and
    // RTCP, or nothing. Our descriptions carry ICE lines from then on, until
    // a description of the peer's shows it does not do ICE with us.
    Status enable_ice(bool controlling, const std::vector<MappedAddress>& reflexive);
    bool ice_enabled() const;
    // Told once the checks chose a path; `reoffer` when we nominated it and it
    // is not what our description names, so an updated offer is due.
    void set_ice_handler(std::function<void(bool reoffer)> handler);

    // Whether the offer just decoded can be answered under our mode;
    // kENotSup when it cannot (the caller refuses it, 488), with why in `reason`.
    Status check_offer(std::string* reason = nullptr) const;
    // True while the media goes out and comes in as SRTP.
    bool srtp_active() const;

    // After each completed offer/answer: takes the negotiated codec, remote
    // address and direction, and starts, re-targets, holds or stops the
    // stream to match. The bridge port exists from the first successful call on.
    // A line the peer refused (port 0) stops the stream and succeeds;
    // kENotFound when none of the peer's codecs is ours; kENotSup when the
    // peer's keys do not meet our SRTP mode (the stream then stays silent).
    Status apply_negotiation();

    // Our own direction for the next offer: sendonly to hold, sendrecv to resume.
    void set_local_direction(MediaDir dir);

    MediaDir direction() const;  // as negotiated
    int bridge_port() const;       // -1 until the stream runs
    Status send_dtmf(const std::string& digits);
    Status info(StreamInfo* info) const;
    Status stat(StreamStat* stat) const;
    std::string dump() const;

    // Telephone events received from the peer, one call per digit, on the loop thread.
    void set_dtmf_handler(std::function<void(char digit)> handler);
    // The RTP port we listen on.
    std::uint16_t local_port() const;
    // Its RTP/RTCP socket pair, for the STUN exchange that learns their public addresses.
    struct rtp_sock* rtp_socket() const;

private:
    struct Impl;
    explicit AudioStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace media
