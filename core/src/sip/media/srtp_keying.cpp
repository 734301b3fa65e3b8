/*
 * Negotiates SDES keys for one audio stream and encrypts or checks its packets in place on the
 * sockets. create() makes our keys and hooks the sockets, encode() writes the keys into the SDP,
 * and agreed_keys() matches them with the peer's lines. The resulting pair goes to use_keys(),
 * which builds one libre context per direction. The socket callbacks read those contexts for every
 * packet, so until use_keys() succeeds, and again after drop(), the mode alone decides whether
 * packets pass in the clear or are stopped.
 */
#include "sip/media/srtp_keying.h"

#include <algorithm>
#include <cerrno>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace media {

namespace {

constexpr int kSrtpHelperLayer = 20;  // below anything else on the socket

enum srtp_suite to_libre_suite(SrtpSuite suite) {
    return suite == SrtpSuite::AesCm128HmacSha1_32 ? SRTP_AES_CM_128_HMAC_SHA1_32 : SRTP_AES_CM_128_HMAC_SHA1_80;
}

// RTCP sent on the RTP port (RFC 5761): its packet types fall in 192..223.
bool is_rtcp(const struct mbuf* mb) {
    if (mbuf_get_left(mb) < 2) return false;
    // With RTP this byte is the marker bit plus the payload type: type 96 with the marker set
    // gives 224, just outside the range.
    const std::uint8_t pt = mbuf_buf(mb)[1];
    return pt >= 192 && pt <= 223;
}

// RTP and RTCP start with version 2; STUN's first two bits are zero (RFC 7983).
bool is_rtp_version(const struct mbuf* mb) {
    return mbuf_get_left(mb) >= 1 && (mbuf_buf(mb)[0] >> 6) == 2;
}

// The tag is left out on purpose: it only labels the SDP line, so a renumbered line with the same
// key must not count as a new key.
bool same_crypto(const std::optional<SdesCrypto>& a, const SdesCrypto& b) {
    return a && a->suite == b.suite && a->key == b.key;
}

}  // namespace

SrtpKeying::SrtpKeying(SrtpMode mode, struct sdp_media* media, std::uint32_t* discarded)
    : mode_(mode), media_(media), discarded_(discarded) {}

SrtpKeying::~SrtpKeying() {
    rtp_helper_.reset();
    rtcp_helper_.reset();
}

std::unique_ptr<SrtpKeying> SrtpKeying::create(SrtpMode mode, struct sdp_media* media, struct rtp_sock* rtp,
                                               std::uint32_t* discarded, Status* status) {
    auto fail = [status](Status s) -> std::unique_ptr<SrtpKeying> {
        if (status) *status = s;
        return nullptr;
    };
    // Every early return below destroys this object, which also takes off a helper already
    // registered.
    std::unique_ptr<SrtpKeying> keying(new SrtpKeying(mode, media, discarded));
    if (status) *status = kSuccess;
    // Without helpers the packets never reach this class, and with no offered keys encode() has
    // nothing to write.
    if (mode == SrtpMode::Disabled) return keying;
    // Optional takes an SAVP offer as well and answers in kind; mandatory
    // only SAVP, so that a plain line is refused in the SDP itself.
    const int err = mode == SrtpMode::Optional ? sdp_media_set_alt_protos(media, 2, kProtoAvp, kProtoSavp)
                                               : sdp_media_set_alt_protos(media, 1, kProtoSavp);
    if (err) return fail(from_errno(err));
    // The 80-bit suite gets tag 1 and is written first, the 32-bit one gets tag 2.
    unsigned tag = 1;
    for (SrtpSuite suite : {SrtpSuite::AesCm128HmacSha1_80, SrtpSuite::AesCm128HmacSha1_32}) {
        SdesCrypto ours;
        ours.tag = tag++;
        ours.suite = suite;
        if (!fresh_sdes_key(ours)) return fail(kEUnknown);
        keying->offered_.push_back(ours);
    }
    // The helpers keep this raw pointer; it stays valid when the unique_ptr is moved, because the
    // object itself does not move.
    SrtpKeying* self = keying.get();
    if (int e = udp_register_helper(self->rtp_helper_.slot(), static_cast<struct udp_sock*>(rtp_sock(rtp)),
                                    kSrtpHelperLayer, &SrtpKeying::on_send, &SrtpKeying::on_recv, self))
        return fail(from_errno(e));
    if (auto* rtcp = static_cast<struct udp_sock*>(rtcp_sock(rtp))) {
        if (int e = udp_register_helper(self->rtcp_helper_.slot(), rtcp, kSrtpHelperLayer, &SrtpKeying::on_send_rtcp,
                                        &SrtpKeying::on_recv_rtcp, self))
            return fail(from_errno(e));
    }
    return keying;
}

std::optional<SrtpKeying::Keys> SrtpKeying::agreed_keys(bool remote_is_offer) const {
    if (mode_ == SrtpMode::Disabled) return std::nullopt;
    // The callback must be a plain function pointer, so the lambda captures nothing and its state
    // travels through the void argument.
    struct Search {
        const SrtpKeying* self;
        bool offer;
        std::optional<Keys> found;
    } search{this, remote_is_offer, std::nullopt};
    (void)sdp_media_rattr_apply(media_, "crypto", [](const char*, const char* value, void* arg) -> bool {
        auto& st = *static_cast<Search*>(arg);
        const auto theirs = parse_sdes_crypto(value ? value : "");
        // A line that cannot be parsed is skipped, and the walk goes on to the peer's next one.
        if (!theirs) return false;
        for (const auto& ours : st.self->offered_) {
            if (ours.suite != theirs->suite || (!st.offer && ours.tag != theirs->tag)) continue;
            Keys keys{*theirs, ours};
            // An answer must carry the offerer's tag. If the peer offers the 32-bit suite as tag
            // 3, our key made under tag 2 goes out as tag 3.
            keys.ours.tag = theirs->tag;
            st.found = keys;
            return true;
        }
        return false;
    }, &search);
    return search.found;
}

// Optional mode fails only on an SAVP offer without a usable key; a plain offer, or any answer,
// passes without keys. Mandatory mode also needs a nonzero remote port, so a refused media line
// does not pass.
bool SrtpKeying::security_met(bool remote_is_offer, const std::optional<Keys>& keys) const {
    switch (mode_) {
        case SrtpMode::Disabled: return true;  // an SAVP line is refused by the SDP layer (port 0)
        case SrtpMode::Optional:
            return keys || !remote_is_offer || str_casecmp(sdp_media_proto(media_), kProtoSavp) != 0;
        case SrtpMode::Mandatory: return keys.has_value() && sdp_media_rport(media_) != 0;
    }
    return false;
}

Status SrtpKeying::check_offer(std::string* reason) const {
    if (security_met(true, agreed_keys(true))) return kSuccess;
    if (reason)
        *reason = mode_ == SrtpMode::Mandatory
                      ? "SRTP is mandatory and the offer has no SRTP audio with an SDES key we can use"
                      : "the offer's SRTP audio has no SDES key we can use";
    return kENotSup;
}

// Forgetting the keys along with the contexts makes the next use_keys() build new contexts even
// for the same keys. The helpers stay on the sockets.
void SrtpKeying::drop() {
    srtp_tx_.reset();
    srtp_rx_.reset();
    tx_crypto_.reset();
    rx_crypto_.reset();
}

// Keys that did not change keep their context, and with it the packet counter and replay state
// that a renegotiation in mid-stream must not reset. A new context replaces the old one only after
// it was made.
int SrtpKeying::use_keys(const Keys& keys) {
    if (!same_crypto(tx_crypto_, keys.ours)) {
        libre::Ref<struct srtp> tx;
        if (int err = srtp_alloc(tx.slot(), to_libre_suite(keys.ours.suite), keys.ours.key.data(), keys.ours.key.size(), 0))
            return err;
        srtp_tx_ = std::move(tx);
        tx_crypto_ = keys.ours;
    }
    if (!same_crypto(rx_crypto_, keys.theirs)) {
        libre::Ref<struct srtp> rx;
        if (int err = srtp_alloc(rx.slot(), to_libre_suite(keys.theirs.suite), keys.theirs.key.data(),
                                 keys.theirs.key.size(), 0))
            return err;
        srtp_rx_ = std::move(rx);
        rx_crypto_ = keys.theirs;
    }
    return 0;
}

bool SrtpKeying::active() const { return srtp_tx_ && srtp_rx_; }

int SrtpKeying::encode(struct mbuf* mb, bool offer) const {
    if (mode_ == SrtpMode::Disabled) return 0;
    if (offer) {
        for (const auto& ours : offered_)
            if (int err = mbuf_printf(mb, "a=crypto:%s\r\n", format_sdes_crypto(ours).c_str())) return err;
        return 0;
    }
    // Writing an answer means that the peer's description was the offer. Without a common key no
    // crypto line is written.
    const auto keys = agreed_keys(true);
    if (!keys) return 0;
    return mbuf_printf(mb, "a=crypto:%s\r\n", format_sdes_crypto(keys->ours).c_str());
}

// Packets leave protected once keys are agreed; under mandatory nothing
// leaves without them.
bool SrtpKeying::on_send(int* err, struct sa*, struct mbuf* mb, void* arg) {
    return static_cast<SrtpKeying*>(arg)->protect(err, mb, false);
}
bool SrtpKeying::on_send_rtcp(int* err, struct sa*, struct mbuf* mb, void* arg) {
    return static_cast<SrtpKeying*>(arg)->protect(err, mb, true);
}

// Returning true ends the send here, with the reason in `err`; false lets the packet go on, by
// then encrypted in place if there is a context.
bool SrtpKeying::protect(int* err, struct mbuf* mb, bool rtcp_port) {
    // ICE checks and keep-alives share the sockets and go out as they are.
    if (!is_rtp_version(mb)) return false;
    if (!srtp_tx_) {
        if (mode_ != SrtpMode::Mandatory) return false;
        *err = EPERM;
        return true;
    }
    // The position is put back afterwards so that whatever handles the packet next starts at its
    // first byte.
    const std::size_t pos = mb->pos;
    const int e = (rtcp_port || is_rtcp(mb)) ? srtcp_encrypt(srtp_tx_.get(), mb) : srtp_encrypt(srtp_tx_.get(), mb);
    mb->pos = pos;
    if (e) {
        *err = e;
        return true;
    }
    return false;
}

// What fails its check is dropped here, before RTP or RTCP sees it.
bool SrtpKeying::on_recv(struct sa*, struct mbuf* mb, void* arg) {
    return static_cast<SrtpKeying*>(arg)->unprotect(mb, false);
}
bool SrtpKeying::on_recv_rtcp(struct sa*, struct mbuf* mb, void* arg) {
    return static_cast<SrtpKeying*>(arg)->unprotect(mb, true);
}

bool SrtpKeying::unprotect(struct mbuf* mb, bool rtcp_port) {
    // Before keys are agreed, mandatory mode drops all that arrives, while optional mode lets it
    // through unchecked.
    if (!srtp_rx_) return mode_ == SrtpMode::Mandatory;
    const std::size_t pos = mb->pos;
    const int e = (rtcp_port || is_rtcp(mb)) ? srtcp_decrypt(srtp_rx_.get(), mb) : srtp_decrypt(srtp_rx_.get(), mb);
    mb->pos = pos;
    // RTCP failures are dropped but not counted, on either port, so the counter stays a figure for
    // RTP alone.
    if (e && !rtcp_port && !is_rtcp(mb) && discarded_) ++*discarded_;
    return e != 0;
}

}  // namespace media
