#pragma once
// SRTP keyed by SDES for one audio stream: the keys we offer, the pair
// agreed from the peer's description, and the socket helpers that protect
// what goes out and check what comes in. Runs on the libre loop thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <vector>

#include "sip/media/libre_ref.h"
#include "sip/media/media_status.h"
#include "sip/media/sdes.h"

struct mbuf;
struct rtp_sock;
struct sa;
struct sdp_media;
struct srtp;
struct udp_helper;

namespace media {

// How an account secures its calls' media, numbered as its `use_srtp`.
enum class SrtpMode { Disabled = 0, Optional = 1, Mandatory = 2 };

inline constexpr const char* kProtoAvp = "RTP/AVP";
inline constexpr const char* kProtoSavp = "RTP/SAVP";

class SrtpKeying {
public:
    // The peer's key and ours, as one description agreed them.
    struct Keys {
        SdesCrypto theirs;
        SdesCrypto ours;
    };

    ~SrtpKeying();
    SrtpKeying(const SrtpKeying&) = delete;
    SrtpKeying& operator=(const SrtpKeying&) = delete;

    // Our keys (one per suite) and the protocols `media` takes under `mode`,
    // with the helpers on `rtp`'s sockets; `discarded` counts the RTP packets
    // that fail their check. Both must outlive the keying. Null on failure,
    // with the status in `*status`.
    static std::unique_ptr<SrtpKeying> create(SrtpMode mode, struct sdp_media* media, struct rtp_sock* rtp,
                                              std::uint32_t* discarded, Status* status);

    SrtpMode mode() const { return mode_; }

    // The pair agreed in the peer's last description: as an answer, a line
    // of ours echoed by tag and suite; as an offer, its first line we can
    // carry, answered with our key of that suite.
    std::optional<Keys> agreed_keys(bool remote_is_offer) const;
    // Whether the peer's last description meets our mode.
    bool security_met(bool remote_is_offer, const std::optional<Keys>& keys) const;
    // Whether the offer just decoded can be answered; kENotSup with why in `reason` when not.
    Status check_offer(std::string* reason) const;

    // Protects the media with `keys` from now on; an errno value when a
    // context could not be made.
    int use_keys(const Keys& keys);
    void drop();
    // True while the media goes out and comes in as SRTP.
    bool active() const;

    // Our a=crypto lines, written into the media line as it is encoded.
    int encode(struct mbuf* mb, bool offer) const;

private:
    SrtpKeying(SrtpMode mode, struct sdp_media* media, std::uint32_t* discarded);

    static bool on_send(int* err, struct sa* dst, struct mbuf* mb, void* arg);
    static bool on_send_rtcp(int* err, struct sa* dst, struct mbuf* mb, void* arg);
    static bool on_recv(struct sa* src, struct mbuf* mb, void* arg);
    static bool on_recv_rtcp(struct sa* src, struct mbuf* mb, void* arg);
    bool protect(int* err, struct mbuf* mb, bool rtcp_port);
    bool unprotect(struct mbuf* mb, bool rtcp_port);

    SrtpMode mode_;
    struct sdp_media* media_;
    std::uint32_t* discarded_;
    std::vector<SdesCrypto> offered_;  // one line per suite
    std::optional<SdesCrypto> tx_crypto_, rx_crypto_;
    libre::Ref<struct srtp> srtp_tx_;
    libre::Ref<struct srtp> srtp_rx_;
    // Declared last, so that they come off the sockets before the contexts go.
    libre::Ref<struct udp_helper> rtp_helper_;
    libre::Ref<struct udp_helper> rtcp_helper_;
};

}  // namespace media
