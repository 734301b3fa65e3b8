#include "sip/media/audio_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <spandsp.h>

#include "common/ascii.h"
#include "common/log.h"
#include "sip/media/adaptive_playout.h"
#include "sip/media/bridge_port.h"
#include "sip/media/codecs.h"
#include "sip/media/conference_bridge.h"
#include "sip/media/ice_agent.h"
#include "sip/media/libre_ref.h"
#include "sip/media/receive_counters.h"
#include "sip/media/resampler.h"
#include "sip/media/rtp_payload_types.h"
#include "sip/media/srtp_keying.h"
#include "sip/media/stream_port.h"
#include "sip/media/telephone_events.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace media {

namespace {

constexpr const char* kTelephoneEvent = "telephone-event";
constexpr int kTelephoneEventPt = 101;        // at 8000 Hz; other clocks take the next free types
constexpr std::size_t kReadyFrames = 1;        // decoded ahead of the bridge's next tick
constexpr std::size_t kPlayoutMaxPackets = 25;  // half a second of 20 ms packets
constexpr unsigned kDtmfToneTicks = 5;        // 100 ms per digit
constexpr unsigned kDtmfGapTicks = 3;         // 60 ms between digits
constexpr const char* kRtcpName = "orlentic";

MediaDir to_media_dir(enum sdp_dir dir) {
    switch (dir) {
        case SDP_SENDONLY: return MediaDir::Encoding;
        case SDP_RECVONLY: return MediaDir::Decoding;
        case SDP_SENDRECV: return MediaDir::EncodingDecoding;
        default: return MediaDir::None;
    }
}

}  // namespace

struct AudioStream::Impl {
    explicit Impl(StreamContext ctx) : context(ctx) {}

    StreamContext context;
    std::shared_ptr<StreamPort> port = std::make_shared<StreamPort>();
    int slot = -1;

    libre::Ref<struct rtp_sock> rtp;
    libre::Ref<struct mqueue> mqueue;
    AdaptivePlayout playout{kPlayoutMaxPackets};
    libre::Ref<struct telev> telev;
    libre::Ref<struct sdp_media> sdp;  // the session's, with a reference of ours
    struct sdp_session* session = nullptr;  // the call's; it outlives the stream

    // Our formats by payload type (what the peer sends us), and our
    // telephone events' types with their clocks.
    std::vector<std::pair<int, CodecInfo>> local_formats;
    std::vector<std::pair<int, unsigned>> local_events;
    std::optional<CodecInfo> tx_codec;
    int tx_pt = -1;
    // The peer's fmtp and ptime the encoder was made for.
    PeerFormat tx_peer;
    int tx_event_pt = -1;
    std::optional<CodecInfo> rx_codec;
    int rx_pt = -1;
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<Resampler> rx_resampler;
    unsigned rx_port_samples = 0;
    struct sa remote_rtp{};
    bool rtcp_started = false;
    MediaDir dir = MediaDir::None;

    std::uint32_t tx_ts = 0;
    std::uint32_t tx_event_ts = 0;
    std::uint32_t tx_packets = 0, tx_bytes = 0;
    RxCounters rx;
    std::uint32_t peer_ssrc = 0;
    bool have_peer = false;
    Figure rtt, tx_jitter;
    std::uint32_t tx_lost = 0;


    // Telephone events being sent.
    std::deque<int> dtmf_queue;
    int dtmf_current = -1;
    unsigned dtmf_ticks = 0;
    unsigned dtmf_gap = 0;
    bool rx_event_active = false;
    int rx_event = -1;
    std::function<void(char)> dtmf_handler;

    // SRTP on the sockets, from creation on.
    std::unique_ptr<SrtpKeying> srtp;
    bool last_encoded_offer = false;  // whether the peer's next description is an answer

    // ICE: the agent while the peer does ICE with us, and what it told us.
    std::unique_ptr<IceAgent> ice;
    std::function<void(bool)> ice_handler;

    ~Impl() {
        // The clock thread stops calling the port before the loop-side objects go.
        if (slot >= 0) (void)context.bridge.remove_port(slot);
        port->attach(nullptr);
        ice.reset();  // its helpers sit on the RTP sockets
        // The helpers come off the sockets before the sockets go.
        mqueue.reset();
        telev.reset();
        srtp.reset();
        rtp.reset();
        sdp.reset();
    }

    const CodecInfo* codec_for_pt(int pt) const {
        for (const auto& [p, c] : local_formats)
            if (p == pt) return &c;
        return nullptr;
    }

    std::optional<unsigned> event_clock_for_pt(int pt) const {
        for (const auto& [p, clock] : local_events)
            if (p == pt) return clock;
        return std::nullopt;
    }

    // The payload types the peer sends us are those our last description
    // named: an answer of ours takes the offer's numbers. The formats our
    // answer left out keep their numbers unless one of those is now taken,
    // so that a later offer of ours names each number once.
    void learn_local_formats() {
        const struct list* formats = sdp_media_format_lst(sdp.get(), true);
        std::vector<int> taken;
        for (struct le* le = list_head(formats); le; le = le->next) {
            const auto* fmt = static_cast<const struct sdp_format*>(le->data);
            if (fmt->sup) taken.push_back(fmt->pt);
        }
        int next_free = kFirstDynamicPayloadType;
        auto free_pt = [&]() -> int {
            while (next_free <= kLastDynamicPayloadType && std::find(taken.begin(), taken.end(), next_free) != taken.end())
                ++next_free;
            return next_free <= kLastDynamicPayloadType ? next_free++ : -1;
        };
        for (struct le* le = list_head(formats); le; le = le->next) {
            auto* fmt = static_cast<struct sdp_format*>(le->data);
            if (fmt->sup) continue;
            if (std::find(taken.begin(), taken.end(), fmt->pt) == taken.end()) {
                taken.push_back(fmt->pt);
                continue;
            }
            const int pt = free_pt();
            char* id = nullptr;
            if (pt < 0 || re_sdprintf(&id, "%d", pt) != 0) continue;
            mem_deref(fmt->id);
            fmt->id = id;
            fmt->pt = pt;
            taken.push_back(pt);
        }
        local_formats.clear();
        local_events.clear();
        for (bool supported : {true, false}) {
            for (struct le* le = list_head(formats); le; le = le->next) {
                const auto* fmt = static_cast<const struct sdp_format*>(le->data);
                if (fmt->sup != supported || !str_isset(fmt->name)) continue;
                if (str_casecmp(fmt->name, kTelephoneEvent) == 0) {
                    if (!event_clock_for_pt(fmt->pt)) local_events.emplace_back(fmt->pt, fmt->srate);
                } else if (!codec_for_pt(fmt->pt)) {
                    if (auto codec = context.codecs.find(fmt->name, fmt->srate)) local_formats.emplace_back(fmt->pt, *codec);
                }
            }
        }
    }

    static void on_rtp(const struct sa*, const struct rtp_header* hdr, struct mbuf* mb, void* arg) {
        static_cast<Impl*>(arg)->receive(*hdr, mb);
    }

    static void on_rtcp(const struct sa*, struct rtcp_msg*, void* arg) { static_cast<Impl*>(arg)->update_rtcp(); }

    static void on_tick(int, void*, void* arg) { static_cast<Impl*>(arg)->tick(); }

    // Each report from the peer adds one sample to the send-side and round-trip figures.
    void update_rtcp() {
        if (!have_peer) return;
        struct rtcp_stats stats{};
        if (rtcp_stats(rtp.get(), peer_ssrc, &stats) != 0) return;
        tx_lost = static_cast<std::uint32_t>(std::max(stats.tx.lost, 0));
        tx_jitter.add(stats.tx.jit);
        if (stats.rtt) rtt.add(stats.rtt);
    }

    // ---- ICE ------------------------------------------------------------

    // The peer's new description: ICE goes on with it, or ends for good when
    // the peer does not do ICE with us.
    void take_remote_ice() {
        if (!ice || ice->take_remote(session, sdp.get())) return;
        LOG_INFO("media", "The peer does not use ICE; media goes to the addresses it named");
        ice.reset();
    }

    // Media follows the pair the checks chose, and our descriptions name its
    // local end from now on: a peer that takes the address of our next
    // description as its destination still reaches us.
    void ice_concluded(const std::optional<IcePath>& path) {
        if (!path || !ice) return;
        struct sa remote;
        if (sa_set_sa(&remote, reinterpret_cast<const sockaddr*>(&path->remote_rtp)) == 0 &&
            sa_isset(&remote_rtp, SA_ALL))
            remote_rtp = remote;
        struct sa rtcp_remote;
        if (rtcp_started && path->remote_rtcp &&
            sa_set_sa(&rtcp_remote, reinterpret_cast<const sockaddr*>(&*path->remote_rtcp)) == 0)
            rtcp_start(rtp.get(), kRtcpName, &rtcp_remote);
        struct sa local;
        if (sa_set_sa(&local, reinterpret_cast<const sockaddr*>(&path->local_rtp)) != 0) return;
        const bool changed = !path->local_is_default;
        if (changed) {
            sdp_session_set_laddr(session, &local);
            sdp_media_set_lport(sdp.get(), sa_port(&local));
            struct sa local_rtcp;
            if (path->local_rtcp &&
                sa_set_sa(&local_rtcp, reinterpret_cast<const sockaddr*>(&*path->local_rtcp)) == 0)
                sdp_media_set_laddr_rtcp(sdp.get(), &local_rtcp);
        }
        if (ice_handler) ice_handler(changed && ice->controlling());
    }

    // The peer's address for RTP, or its RTCP, once ICE chose them.
    std::optional<struct sa> ice_remote(bool rtcp_component) const {
        if (!ice || !ice->path()) return std::nullopt;
        const auto& path = *ice->path();
        const sockaddr_storage* addr = rtcp_component ? (path.remote_rtcp ? &*path.remote_rtcp : nullptr)
                                                      : &path.remote_rtp;
        struct sa out;
        if (!addr || sa_set_sa(&out, reinterpret_cast<const sockaddr*>(addr)) != 0) return std::nullopt;
        return out;
    }

    // Our ICE and a=crypto lines, written into the media line as it is encoded.
    static int on_encode(struct mbuf* mb, bool offer, void* arg) {
        auto& s = *static_cast<Impl*>(arg);
        s.last_encoded_offer = offer;
        if (s.ice)
            if (int err = s.ice->encode(mb, offer, IceAgent::peer_uses_ice(s.session, s.sdp.get()))) return err;
        return s.srtp->encode(mb, offer);
    }

    // Our event list in an offer; in an answer only the events the offer named too.
    static int on_telephone_event_fmtp(struct mbuf* mb, const struct sdp_format* fmt, bool offer, void* arg) {
        const auto& s = *static_cast<const Impl*>(arg);
        std::string events(kOfferedTelephoneEvents);
        if (!offer) {
            const struct sdp_format* theirs =
                sdp_media_format(s.sdp.get(), false, nullptr, -1, kTelephoneEvent, static_cast<int32_t>(fmt->srate), -1);
            events = common_telephone_events(events, theirs && theirs->params ? theirs->params : "");
        }
        if (events.empty()) return 0;
        return mbuf_printf(mb, "a=fmtp:%s %s\r\n", fmt->id, events.c_str());
    }

    void receive(const struct rtp_header& hdr, struct mbuf* mb) {
        if (dir == MediaDir::None || dir == MediaDir::Encoding) return;
        const CodecInfo* codec = codec_for_pt(hdr.pt);
        const std::optional<unsigned> event_clock = codec ? std::nullopt : event_clock_for_pt(hdr.pt);
        peer_ssrc = hdr.ssrc;
        have_peer = true;
        rx.on_packet(hdr.seq, hdr.ts, mbuf_get_left(mb), codec ? codec->rtp_clock : event_clock.value_or(8000));
        if (event_clock) {
            receive_event(mb);
            return;
        }
        if (!codec) {
            ++rx.discard;
            return;
        }
        if (hdr.pt != rx_pt) switch_decoder(hdr.pt, *codec);
        if (!playout.put(hdr.seq, hdr.ts, std::span(mbuf_buf(mb), mbuf_get_left(mb)), steady_now_us(), codec->rtp_clock))
            ++rx.discard;
    }

    void receive_event(struct mbuf* mb) {
        int code = -1;
        bool end = false;
        if (telev_recv(telev.get(), mb, &code, &end) != 0) return;
        const int digit = telev_code2digit(code);
        if (digit < 0) return;
        const bool fresh = !rx_event_active || rx_event != code;
        if (!end) {
            if (fresh && dtmf_handler) dtmf_handler(static_cast<char>(digit));
            rx_event_active = true;
            rx_event = code;
        } else {
            if (!rx_event_active && dtmf_handler) dtmf_handler(static_cast<char>(digit));
            rx_event_active = false;
        }
    }

    void switch_decoder(int pt, const CodecInfo& codec) {
        rx_pt = pt;
        rx_codec = codec;
        decoder = make_decoder(codec);
        playout.restart(codec.sample_rate);
        fit_rx_resampler();
    }

    // The port runs at the sending codec's rate; a peer that sends another
    // codec at another rate is resampled to it.
    void fit_rx_resampler() {
        const unsigned port_rate = tx_codec ? tx_codec->sample_rate : (rx_codec ? rx_codec->sample_rate : 0);
        if (!rx_codec || port_rate == 0 || rx_codec->sample_rate == port_rate) {
            rx_resampler.reset();
            return;
        }
        rx_resampler = std::make_unique<Resampler>(rx_codec->sample_rate, port_rate);
        rx_port_samples = port_rate / kFramesPerSecond;
    }

    bool sending() const {
        return tx_codec && sa_isset(&remote_rtp, SA_ALL) &&
               (dir == MediaDir::Encoding || dir == MediaDir::EncodingDecoding);
    }
    bool receiving() const { return dir == MediaDir::Decoding || dir == MediaDir::EncodingDecoding; }

    void tick() {
        send_pending();
        decode_next();
    }

    void send_rtp(bool marker, int pt, std::uint32_t ts, std::span<const std::uint8_t> payload) {
        libre::Ref<struct mbuf> mb(mbuf_alloc(RTP_HEADER_SIZE + payload.size()));
        if (!mb) return;
        mb->pos = mb->end = RTP_HEADER_SIZE;
        if (mbuf_write_mem(mb.get(), payload.data(), payload.size()) == 0) {
            mb->pos = RTP_HEADER_SIZE;
            if (rtp_send(rtp.get(), &remote_rtp, false, marker, static_cast<uint8_t>(pt), ts, mb.get()) == 0) {
                ++tx_packets;
                tx_bytes += static_cast<std::uint32_t>(payload.size());
            }
        }
    }

    // Advances the digit being sent; true while a telephone event goes out this tick.
    bool send_event() {
        if (tx_event_pt < 0) {
            dtmf_queue.clear();
            return false;
        }
        if (dtmf_current < 0 && dtmf_gap > 0) --dtmf_gap;
        if (dtmf_current < 0 && dtmf_gap == 0 && !dtmf_queue.empty()) {
            dtmf_current = dtmf_queue.front();
            dtmf_queue.pop_front();
            dtmf_ticks = 0;
            (void)telev_send(telev.get(), dtmf_current, false);
        } else if (dtmf_current >= 0 && ++dtmf_ticks >= kDtmfToneTicks) {
            (void)telev_send(telev.get(), dtmf_current, true);
            dtmf_current = -1;
            dtmf_gap = kDtmfGapTicks;
        }
        libre::Ref<struct mbuf> mb(mbuf_alloc(64));
        if (!mb) return false;
        bool marker = false;
        bool sent = false;
        if (telev_poll(telev.get(), &marker, mb.get()) == 0 && mb->pos > 0) {
            if (marker) tx_event_ts = tx_ts;
            send_rtp(marker, tx_event_pt, tx_event_ts, std::span(mb->buf, mb->pos));
            sent = true;
        }
        return sent;
    }

    void send_pending() {
        auto outbox = port->take_outbox();
        if (!sending()) return;
        const bool event = send_event();
        for (const auto& payload : outbox) {
            if (!event) send_rtp(false, tx_pt, tx_ts, payload.bytes);
            tx_ts += tx_codec->rtp_frame_ticks() * payload.frames;
        }
    }

    void push_frame(std::vector<std::int16_t> frame) {
        if (rx_resampler) {
            std::vector<std::int16_t> resampled(rx_port_samples, 0);
            rx_resampler->process(frame, resampled);
            frame = std::move(resampled);
        }
        port->push_decoded(std::move(frame));
    }

    // One 20 ms frame per tick, cut from the packets as they come (a peer
    // may pack more than 20 ms into one). Only while the bridge has taken
    // the frame before: when this loop runs late, the ticks it missed were
    // played as silence, and decoding once for each of them would pile
    // frames up where no delay control sees them. What has arrived meanwhile
    // stays in the jitter buffer, which gives the excess back.
    void decode_next() {
        if (!receiving() || !rx_codec || !decoder) return;
        if (port->decoded_count() >= kReadyFrames) return;
        if (auto frame = playout.next_frame(*decoder, rx.discard)) push_frame(std::move(*frame));
    }
};

AudioStream::AudioStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioStream::~AudioStream() = default;

std::unique_ptr<AudioStream> AudioStream::create(StreamContext context, struct sdp_session* session,
                                                 const struct sa& local, Status* status) {
    return create(context, session, local, SrtpMode::Disabled, status);
}

std::unique_ptr<AudioStream> AudioStream::create(StreamContext context, struct sdp_session* session,
                                                 const struct sa& local, SrtpMode srtp, Status* status) {
    auto fail = [status](Status s) -> std::unique_ptr<AudioStream> {
        if (status) *status = s;
        return nullptr;
    };
    if (!session) return fail(kEInvalidArg);
    const auto codecs = context.codecs.enabled();
    if (codecs.empty()) return fail(kENotFound);

    auto impl = std::make_unique<Impl>(context);
    impl->session = session;
    struct sa bind = local;
    sa_set_port(&bind, 0);
    // libre takes an even port for RTP from [lowest, highest) and RTCP on the
    // one above; an even lowest keeps both inside the range.
    const PortRange ports = context.rtp_ports;
    if (!holds_rtp_pair(ports)) return fail(kEInvalidArg);
    const auto lowest = static_cast<std::uint16_t>(ports.lowest + (ports.lowest & 1u));
    if (int err = rtp_listen(impl->rtp.slot(), IPPROTO_UDP, &bind, lowest, ports.highest, true, &Impl::on_rtp, &Impl::on_rtcp,
                             impl.get()))
        return fail(from_errno(err));
    if (int err = mqueue_alloc(impl->mqueue.slot(), &Impl::on_tick, impl.get())) return fail(from_errno(err));
    if (int err = telev_alloc(impl->telev.slot(), 1000 / kFramesPerSecond)) return fail(from_errno(err));
    impl->tx_ts = rand_u32();

    const struct sa* laddr = rtp_local(impl->rtp.get());
    if (int err = sdp_media_add(impl->sdp.slot(), session, "audio", sa_port(laddr),
                                srtp == SrtpMode::Mandatory ? kProtoSavp : kProtoAvp))
        return fail(from_errno(err));
    mem_ref(impl->sdp.get());
    Status srtp_status = kSuccess;
    impl->srtp = SrtpKeying::create(srtp, impl->sdp.get(), impl->rtp.get(), &impl->rx.discard, &srtp_status);
    if (!impl->srtp) return fail(srtp_status);
    for (const auto& codec : codecs) {
        const std::string pt = std::to_string(codec.payload_type);
        if (int err = sdp_format_add(nullptr, impl->sdp.get(), false, pt.c_str(), codec.encoding.c_str(), codec.rtp_clock,
                                     static_cast<uint8_t>(codec.channels), nullptr, nullptr, nullptr, false,
                                     codec.fmtp.empty() ? nullptr : "%s", codec.fmtp.c_str()))
            return fail(from_errno(err));
        impl->local_formats.emplace_back(codec.payload_type, codec);
    }
    // Telephone events at the clock of each codec offered (RFC 4733 ties
    // the events' clock to the audio's): 101 for 8000 Hz, as peers expect,
    // the next free dynamic types for the others.
    std::vector<unsigned> event_clocks;
    for (const auto& codec : codecs)
        if (std::find(event_clocks.begin(), event_clocks.end(), codec.rtp_clock) == event_clocks.end())
            event_clocks.push_back(codec.rtp_clock);
    std::sort(event_clocks.begin(), event_clocks.end());
    int next_event_pt = kTelephoneEventPt;
    auto pt_taken = [&impl](int pt) {
        return impl->codec_for_pt(pt) != nullptr || impl->event_clock_for_pt(pt).has_value();
    };
    for (unsigned clock : event_clocks) {
        int pt = clock == 8000 && !pt_taken(kTelephoneEventPt) ? kTelephoneEventPt : next_event_pt;
        while (pt_taken(pt) && pt <= kLastDynamicPayloadType) ++pt;
        if (pt > kLastDynamicPayloadType) break;
        if (pt >= next_event_pt) next_event_pt = pt + 1;
        const std::string te = std::to_string(pt);
        // No parameters of its own: libre would write them besides what the handler writes.
        if (int err = sdp_format_add(nullptr, impl->sdp.get(), false, te.c_str(), kTelephoneEvent, clock, 1,
                                     &Impl::on_telephone_event_fmtp, nullptr, impl.get(), false, nullptr))
            return fail(from_errno(err));
        impl->local_events.emplace_back(pt, clock);
    }
    (void)sdp_media_set_lattr(impl->sdp.get(), true, "ptime", "%u", 1000 / kFramesPerSecond);
    sdp_media_set_encode_handler(impl->sdp.get(), &Impl::on_encode, impl.get());
    impl->port->attach(impl->mqueue.get());
    if (status) *status = kSuccess;
    return std::unique_ptr<AudioStream>(new AudioStream(std::move(impl)));
}

struct sdp_media* AudioStream::sdp_media() const { return impl_->sdp.get(); }

Status AudioStream::enable_ice(bool controlling, const std::vector<MappedAddress>& reflexive) {
    Impl& s = *impl_;
    Status status = kSuccess;
    s.ice = IceAgent::create(s.rtp.get(), controlling, reflexive,
                             [&s](const std::optional<IcePath>& path, bool) { s.ice_concluded(path); }, &status);
    return s.ice ? kSuccess : status;
}

bool AudioStream::ice_enabled() const { return impl_->ice != nullptr; }

void AudioStream::set_ice_handler(std::function<void(bool)> handler) { impl_->ice_handler = std::move(handler); }

Status AudioStream::check_offer(std::string* reason) const { return impl_->srtp->check_offer(reason); }

bool AudioStream::srtp_active() const { return impl_->srtp->active(); }

Status AudioStream::apply_negotiation() {
    Impl& s = *impl_;
    struct sdp_media* m = s.sdp.get();
    // Our last description was the offer when the peer's is the answer.
    const bool remote_is_offer = !s.last_encoded_offer;
    const auto keys = s.srtp->agreed_keys(remote_is_offer);
    if (!s.srtp->security_met(remote_is_offer, keys)) {
        s.srtp->drop();
        s.dir = MediaDir::None;
        s.port->set_sending(false);
        s.port->clear_decoded();
        return kENotSup;
    }
    if (!keys) {
        s.srtp->drop();
    } else if (int err = s.srtp->use_keys(*keys)) {
        s.srtp->drop();
        s.dir = MediaDir::None;
        s.port->set_sending(false);
        return from_errno(err);
    }
    s.learn_local_formats();
    // The peer's formats by their rtpmap, or by RFC 3551's table for a
    // static type without one; a dynamic type without one names nothing.
    const struct sdp_format* chosen = nullptr;
    std::optional<CodecInfo> chosen_codec;
    if (sdp_media_rport(m) != 0) {
        for (struct le* le = list_head(sdp_media_format_lst(m, false)); le; le = le->next) {
            const auto* fmt = static_cast<const struct sdp_format*>(le->data);
            const auto format = remote_format(*fmt);
            if (!format) {
                LOG_INFO("media", "the peer's payload type {} has no rtpmap and names no codec; it is ignored",
                         fmt->id ? fmt->id : "?");
                continue;
            }
            if (chosen || !fmt->sup || orl::ascii_lower(format->name) == kTelephoneEvent) continue;
            if (auto codec = s.context.codecs.find(format->name, format->clock)) {
                chosen = fmt;
                chosen_codec = std::move(codec);
            }
        }
    }
    if (!chosen) {
        // A refused line (port 0) stops the stream; offered codecs that
        // match none of ours are a failed negotiation.
        s.dir = MediaDir::None;
        s.port->set_sending(false);
        s.port->clear_decoded();
        return sdp_media_rport(m) == 0 ? kSuccess : kENotFound;
    }
    const CodecInfo codec = *chosen_codec;
    // Events go at the audio's clock. Many peers name them only at 8000 Hz
    // beside Opus, though; digits sent there (their timestamps in the
    // stream's own units) still reach an IVR, where none would otherwise.
    // The other codecs keep the strict rule.
    const struct sdp_format* event = nullptr;
    const struct sdp_format* narrowband_event = nullptr;
    for (struct le* le = list_head(sdp_media_format_lst(m, false)); le && !event; le = le->next) {
        const auto* fmt = static_cast<const struct sdp_format*>(le->data);
        if (!fmt->sup || str_casecmp(fmt->name, kTelephoneEvent) != 0) continue;
        if (fmt->srate == codec.rtp_clock) event = fmt;
        else if (codec.rtp_clock == 48000 && fmt->srate == 8000 && !narrowband_event) narrowband_event = fmt;
    }
    if (!event) event = narrowband_event;
    s.tx_event_pt = event ? event->pt : -1;
    if (s.tx_event_pt >= 0) (void)telev_set_srate(s.telev.get(), event->srate);
    s.take_remote_ice();
    s.remote_rtp = *sdp_media_raddr(m);
    if (auto ice_rtp = s.ice_remote(false)) s.remote_rtp = *ice_rtp;
    s.dir = to_media_dir(sdp_media_dir(m));

    const bool new_codec = !s.tx_codec || s.tx_pt != chosen->pt || s.tx_codec->id() != codec.id();
    s.tx_pt = chosen->pt;
    s.tx_codec = codec;
    PeerFormat peer;
    if (chosen->params) peer.fmtp = chosen->params;
    if (const char* ptime = sdp_media_rattr(m, "ptime"))
        peer.ptime_ms = static_cast<unsigned>(std::strtoul(ptime, nullptr, 10));
    // The same codec asked for at another bitrate, packet time or channel
    // count (a re-INVITE's new fmtp) needs an encoder made for that.
    const bool new_format = new_codec || peer.fmtp != s.tx_peer.fmtp || peer.ptime_ms != s.tx_peer.ptime_ms;
    s.tx_peer = peer;
    s.port->configure(codec.sample_rate, new_format ? make_encoder(codec, peer) : nullptr, s.sending());
    // The peer sends this codec under our own payload type for it.
    if (new_codec || !s.rx_codec) {
        const CodecInfo* ours = nullptr;
        int our_pt = chosen->pt;
        for (const auto& [pt, c] : s.local_formats)
            if (c.id() == codec.id()) {
                ours = &c;
                our_pt = pt;
                break;
            }
        s.switch_decoder(our_pt, ours ? *ours : codec);
    }
    if (!s.receiving()) s.port->clear_decoded();

    rtcp_set_srate(s.rtp.get(), codec.rtp_clock, codec.rtp_clock);
    if (!s.rtcp_started && s.sending()) {
        struct sa rtcp_peer;
        sdp_media_raddr_rtcp(m, &rtcp_peer);
        if (auto ice_rtcp = s.ice_remote(true)) rtcp_peer = *ice_rtcp;
        rtcp_start(s.rtp.get(), kRtcpName, &rtcp_peer);
        s.rtcp_started = true;
    }
    if (s.slot < 0) {
        s.slot = s.context.bridge.add_port(s.port);
        if (s.slot < 0) return kETooMany;
    }
    return kSuccess;
}

void AudioStream::set_local_direction(MediaDir dir) {
    enum sdp_dir d = SDP_INACTIVE;
    switch (dir) {
        case MediaDir::Encoding: d = SDP_SENDONLY; break;
        case MediaDir::Decoding: d = SDP_RECVONLY; break;
        case MediaDir::EncodingDecoding: d = SDP_SENDRECV; break;
        case MediaDir::None: d = SDP_INACTIVE; break;
    }
    sdp_media_set_ldir(impl_->sdp.get(), d);
}

MediaDir AudioStream::direction() const { return impl_->dir; }
int AudioStream::bridge_port() const { return impl_->slot; }

Status AudioStream::send_dtmf(const std::string& digits) {
    Impl& s = *impl_;
    if (digits.empty()) return kEInvalidArg;
    std::vector<int> codes;
    for (char c : digits) {
        const char digit = (c >= 'a' && c <= 'd') ? static_cast<char>(c - 'a' + 'A') : c;
        const bool valid = (digit >= '0' && digit <= '9') || digit == '*' || digit == '#' || (digit >= 'A' && digit <= 'D');
        const int code = valid ? telev_digit2code(digit) : -1;
        if (code < 0) return kEInvalidArg;
        codes.push_back(code);
    }
    if (s.tx_event_pt < 0 || !s.sending()) return kEInvalidOp;
    s.dtmf_queue.insert(s.dtmf_queue.end(), codes.begin(), codes.end());
    return kSuccess;
}

Status AudioStream::info(StreamInfo* info) const {
    const Impl& s = *impl_;
    if (!s.tx_codec) return kENotFound;
    info->codec_name = s.tx_codec->encoding;
    info->clock_rate = s.tx_codec->sample_rate;
    return kSuccess;
}

Status AudioStream::stat(StreamStat* out) const {
    const Impl& s = *impl_;
    if (!s.tx_codec) return kENotFound;
    *out = {};
    out->rx_packets = s.rx.packets;
    out->rx_bytes = s.rx.bytes;
    out->rx_loss = s.rx.lost();
    // What the playout buffer threw away counts as much as what was refused.
    out->rx_discard = s.rx.discard + s.playout.buffer().dropped();
    out->rx_reorder = s.rx.reorder;
    out->rx_dup = s.rx.dup;
    out->rx_jitter_mean_us =
        s.rx.jitter_samples ? static_cast<std::int32_t>(std::lround(s.rx.jitter_sum_us / s.rx.jitter_samples)) : 0;
    out->rx_jitter_max_us = static_cast<std::int32_t>(std::lround(s.rx.jitter_max_us));
    out->tx_packets = s.tx_packets;
    out->tx_bytes = s.tx_bytes;
    out->tx_loss = s.tx_lost;
    out->tx_jitter_mean_us = s.tx_jitter.mean();
    out->tx_jitter_max_us = s.tx_jitter.maximum();
    out->rtt_mean_us = s.rtt.mean();
    out->rtt_max_us = s.rtt.maximum();
    return kSuccess;
}

std::string AudioStream::dump() const {
    const Impl& s = *impl_;
    StreamStat st;
    if (stat(&st) != kSuccess) return "audio: no stream";
    char remote[64] = "";
    if (sa_isset(&s.remote_rtp, SA_ALL)) (void)re_snprintf(remote, sizeof remote, "%J", &s.remote_rtp);
    std::string text = "audio " + s.tx_codec->id() + " to " + remote + ": rx " + std::to_string(st.rx_packets) +
                       " packets, " + std::to_string(st.rx_loss) + " lost; tx " + std::to_string(st.tx_packets) +
                       " packets";
    if (s.ice && s.ice->path()) text += "; ICE " + s.ice->path()->text;
    return text;
}

void AudioStream::set_dtmf_handler(std::function<void(char)> handler) { impl_->dtmf_handler = std::move(handler); }

std::uint16_t AudioStream::local_port() const { return sa_port(rtp_local(impl_->rtp.get())); }
struct rtp_sock* AudioStream::rtp_socket() const { return impl_->rtp.get(); }

}  // namespace media
