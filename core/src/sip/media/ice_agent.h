#pragma once
// ICE (RFC 5245) for one audio stream, on libre's agent: full mode over UDP,
// the stream's RTP and RTCP sockets as components 1 and 2, one host
// candidate each and a server-reflexive one when STUN learnt the public
// address. The agent answers and sends its connectivity checks on the
// stream's own sockets, below SRTP, and tells the stream which pair of
// addresses the checks chose. Every method runs on the libre loop thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "sip/media/libre_ref.h"
#include "sip/media/media_status.h"
#include "sip/media/stun_mapping.h"

struct icem;
struct mbuf;
struct rtp_sock;
struct sdp_media;
struct sdp_session;

namespace media {

// Where the checks concluded: our address and the peer's, per component.
struct IcePath {
    sockaddr_storage local_rtp{};
    sockaddr_storage remote_rtp{};
    std::optional<sockaddr_storage> local_rtcp;
    std::optional<sockaddr_storage> remote_rtcp;
    bool local_is_default = true;  // our end is the address our descriptions named
    std::string text;  // "local -> remote" of the RTP component, for logs and dumps
};

class IceAgent {
public:
    // `done` reports the end of the checks: the chosen path, or nothing when
    // they failed; `controlling` says whether we nominated it.
    using Done = std::function<void(const std::optional<IcePath>& path, bool controlling)>;

    ~IceAgent();
    IceAgent(const IceAgent&) = delete;
    IceAgent& operator=(const IceAgent&) = delete;

    // The agent of a stream whose sockets are `rtp`: controlling when we make
    // the first offer. `reflexive` holds the public addresses of the RTP and
    // RTCP sockets when STUN found them, else nothing.
    static std::unique_ptr<IceAgent> create(struct rtp_sock* rtp, bool controlling,
                                            const std::vector<MappedAddress>& reflexive, Done done,
                                            Status* status);

    // Our ICE lines for a description being written: ufrag, password and
    // candidates, plus the peer's candidates we use once the checks are done
    // (an updated offer of the controlling side). An answer carries them only
    // when the offer did.
    int encode(struct mbuf* mb, bool offer, bool peer_offered_ice) const;

    // Reads the ICE lines of the peer's description. False when the peer does
    // not do ICE with us (no candidates, or its default address is none of
    // them): the caller then drops the agent and the media goes where the
    // description says. Otherwise the checks start, once.
    bool take_remote(const struct sdp_session* session, const struct sdp_media* media);

    // True while the peer's description carries ICE lines (it offered ICE).
    static bool peer_uses_ice(const struct sdp_session* session, const struct sdp_media* media);

    const std::optional<IcePath>& path() const { return path_; }
    bool controlling() const;

private:
    IceAgent() = default;
    static void on_checks_done(int err, bool update, void* arg);

    libre::Ref<struct icem> icem_;
    std::string ufrag_;
    std::string pwd_;
    bool checking_ = false;
    bool concluded_ = false;
    std::optional<IcePath> path_;
    Done done_;
};

}  // namespace media
