#include "sip/stack/sip_udp_socket.h"

#include <dlfcn.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "sip/stack/outgoing_bytes.h"
#include "sip/stack/request_screen.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {
namespace {

constexpr int kLogWarning = 2;
constexpr int kLogDebug = 5;
// Below libre's own helpers (STUN, TURN), which sit at higher layers.
constexpr int kHelperLayer = -1000;

// libre calls a socket's error handler with the argument of its receive
// handler, which is libre's own transport record: the one SIP socket's
// keeper is found here instead (loop thread only).
thread_local SipUdpSocket* t_error_keeper = nullptr;
// The socket whose check parsed the datagram libre is about to parse (loop
// thread only, like the error keeper).
thread_local SipUdpSocket* t_parse_keeper = nullptr;

using DecodeFn = int (*)(struct sip_msg**, struct mbuf*);

DecodeFn libre_decode() {
    static const DecodeFn next = reinterpret_cast<DecodeFn>(::dlsym(RTLD_NEXT, "sip_msg_decode"));
    return next;
}

std::string address_text(const struct sa& sa) {
    char host[64] = {0};
    if (sa_ntop(&sa, host, sizeof host)) return "?";
    return sa_af(&sa) == AF_INET6 ? fmt::format("[{}]:{}", host, sa_port(&sa)) : fmt::format("{}:{}", host, sa_port(&sa));
}

std::string random_hex(std::size_t words) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) out += fmt::format("{:08x}", rand_u32());
    return out;
}

// A STUN message: the two top bits of its first byte are zero and its
// magic cookie follows the type and length (RFC 5389 §6).
bool looks_like_stun(const std::uint8_t* bytes, std::size_t len) {
    return len >= 20 && (bytes[0] & 0xC0) == 0 && bytes[4] == 0x21 && bytes[5] == 0x12 && bytes[6] == 0xA4 &&
           bytes[7] == 0x42;
}

bool answerable(const struct sip_msg& msg) {
    return msg.req && pl_isset(&msg.via.branch) && pl_isset(&msg.from.auri) && pl_isset(&msg.to.auri) &&
           pl_isset(&msg.callid) && pl_isset(&msg.cseq.met) && pl_strcmp(&msg.met, "ACK") != 0;
}

// What a Content-Length header says: absent, a count, or text that is no
// count at all ("-5", "abc", "", "1 2"), which makes the message malformed.
struct DeclaredLength {
    bool present = false;
    bool readable = false;
    std::size_t value = 0;
};

DeclaredLength content_length(const struct sip_msg& msg) {
    DeclaredLength out;
    const struct sip_hdr* header = sip_msg_hdr(&msg, SIP_HDR_CONTENT_LENGTH);
    if (!header) return out;
    out.present = true;
    const struct pl& text = header->val;
    if (text.l == 0) return out;
    for (std::size_t i = 0; i < text.l; ++i) {
        const char c = text.p[i];
        if (c < '0' || c > '9') return out;
        if (out.value <= kMaxUdpMessage) out.value = out.value * 10 + static_cast<std::size_t>(c - '0');
    }
    out.readable = true;
    return out;
}

// Errors an ICMP message (or the route) gives a datagram; with IP_RECVERR the
// kernel hands a queued one to whichever send comes next.
bool is_unreachable_error(int err) {
    return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH || err == EHOSTDOWN;
}

}  // namespace

bool has_malformed_content_length(const struct sip_msg& msg) {
    const DeclaredLength declared = content_length(msg);
    return declared.present && !declared.readable;
}

SipUdpSocket::SipUdpSocket(struct sip* sip, LogLine log, Unreachable unreachable)
    : sip_(sip), log_(std::move(log)), unreachable_(std::move(unreachable)), laddr_(std::make_unique<struct sa>()) {}

SipUdpSocket::~SipUdpSocket() {
    report_timer_.cancel();
    if (t_error_keeper == this) t_error_keeper = nullptr;
    if (t_parse_keeper == this) t_parse_keeper = nullptr;
    parsed_.reset();
    helper_.reset();
    if (socket_) {
        udp_error_handler_set(socket_.get(), nullptr);
        socket_.reset();
    }
}

Status SipUdpSocket::probe(const struct sa& laddr) {
    probe_call_id_ = "orl-probe-" + random_hex(4);
    const std::string text = fmt::format(
        "SIP/2.0 200 OK\r\n"
        "Via: SIP/2.0/UDP {0};branch=z9hG4bK{1}\r\n"
        "From: <sip:probe@invalid>;tag={1}\r\n"
        "To: <sip:probe@invalid>;tag={1}\r\n"
        "Call-ID: {2}\r\n"
        "CSeq: 1 OPTIONS\r\n"
        "Content-Length: 0\r\n\r\n",
        address_text(laddr), random_hex(2), probe_call_id_);
    const int fd = ::socket(sa_af(&laddr), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return from_errno(errno);
    struct sa from = laddr;
    sa_set_port(&from, 0);
    Status status = kSuccess;
    if (::bind(fd, &from.u.sa, from.len) != 0 ||
        ::sendto(fd, text.data(), text.size(), 0, &laddr.u.sa, laddr.len) != static_cast<ssize_t>(text.size()))
        status = from_errno(errno);
    ::close(fd);
    if (status != kSuccess) probe_call_id_.clear();
    return status;
}

bool SipUdpSocket::is_probe(const std::uint8_t* bytes, std::size_t len) const {
    if (probe_call_id_.empty() || !bytes) return false;
    return std::string_view(reinterpret_cast<const char*>(bytes), len).find(probe_call_id_) != std::string_view::npos;
}

libre::Ref<struct sip_msg> SipUdpSocket::take_parsed(const std::uint8_t* bytes, std::size_t len) {
    libre::Ref<struct sip_msg> parsed = std::move(parsed_);
    const bool same = parsed && bytes == parsed_bytes_ && len == parsed_len_;
    parsed_bytes_ = nullptr;
    parsed_len_ = 0;
    handed_over_ = false;
    if (same) return parsed;
    return {};
}

bool SipUdpSocket::hand_over(struct sip_msg** msgp, struct mbuf* mb) {
    if (!parsed_ || handed_over_ || !mb || parsed_->mb != mb || mbuf_buf(mb) != parsed_bytes_ ||
        mbuf_get_left(mb) != parsed_len_)
        return false;
    handed_over_ = true;
    *msgp = static_cast<struct sip_msg*>(mem_ref(parsed_.get()));
    mb->pos = parsed_body_;  // where libre's own parse would have left it
    return true;
}

int decode_message(struct sip_msg** msgp, struct mbuf* mb) {
    const DecodeFn decode = libre_decode();
    return decode ? decode(msgp, mb) : ENOSYS;
}

bool SipUdpSocket::take(const struct sip_msg* msg) {
    if (!msg || msg->tp != SIP_TRANSP_UDP || !msg->sock) return false;
    if (!socket_) attach(static_cast<struct udp_sock*>(msg->sock), msg->dst);
    if (probe_call_id_.empty() || pl_strcmp(&msg->callid, probe_call_id_.c_str()) != 0) return false;
    probe_call_id_.clear();
    return true;
}

void SipUdpSocket::attach(struct udp_sock* socket, const struct sa& laddr) {
    socket_.reset(static_cast<struct udp_sock*>(mem_ref(socket)));
    *laddr_ = laddr;
    t_parse_keeper = this;
    udp_rxsz_set(socket_.get(), kMaxUdpMessage);
    if (int err = udp_register_helper(helper_.slot(), socket_.get(), kHelperLayer, &SipUdpSocket::on_send,
                                      &SipUdpSocket::on_datagram, this))
        log_(kLogWarning, fmt::format("SIP UDP: checks of received messages unavailable: {}", std::strerror(err)));
    // ICMP errors on an unconnected socket are only reported with RECVERR.
    const int on = 1;
    const int v4 = udp_setsockopt(socket_.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    const int v6 = sa_af(&laddr) == AF_INET6 ? udp_setsockopt(socket_.get(), IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) : 0;
    if (v4 == 0 || v6 == 0) {
        t_error_keeper = this;
        udp_error_handler_set(socket_.get(), &SipUdpSocket::on_error);
    }
}

bool SipUdpSocket::on_send(int* err, struct sa* dst, struct mbuf* mb, void* arg) {
    return static_cast<SipUdpSocket*>(arg)->send_datagram(*dst, mb, err);
}

// Sends in libre's place (true: done, with *err its outcome). A send that the
// kernel refuses with an ICMP error queued for an earlier datagram never left:
// the queue is read, each error reported for its own destination, and the
// datagram is sent again unless the error was its own destination's.
bool SipUdpSocket::send_datagram(const struct sa& to, struct mbuf* mb, int* err) {
    struct sa dst = to;
    const std::string_view bytes(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    if (bytes.rfind("SIP/2.0 ", 0) == 0) {
        // libre misreads some sent-by values (an IPv4-mapped IPv6 reference)
        // and answers to port 5060: the Via as written names the port.
        sa_set_port(&dst, reply_port(bytes, sa_port(&dst)));
    }
    strip_supplied_params(mb);
    const std::optional<std::string> instead =
        send_check_ ? send_check_(dst, mbuf_buf(mb), mbuf_get_left(mb)) : std::nullopt;
    const int fd = udp_sock_fd(socket_.get(), sa_af(&dst));
    if (fd < 0) return false;
    const auto send_once = [&] {
        const ssize_t sent = instead ? ::sendto(fd, instead->data(), instead->size(), 0, &dst.u.sa, dst.len)
                                     : ::sendto(fd, mbuf_buf(mb), mbuf_get_left(mb), 0, &dst.u.sa, dst.len);
        return sent < 0 ? errno : 0;
    };
    *err = send_once();
    if (!is_unreachable_error(*err)) return true;
    const QueuedErrors queued = read_errors(&dst, true);
    if (queued.count > 0 && !queued.for_destination) {
        log_(kLogDebug, fmt::format("SIP UDP: a send to {} drew another destination's error ({}): sent again",
                                    address_text(dst), std::strerror(*err)));
        *err = send_once();
    }
    return true;
}

bool SipUdpSocket::on_datagram(struct sa* src, struct mbuf* mb, void* arg) {
    return static_cast<SipUdpSocket*>(arg)->check_datagram(*src, mb);
}

// True when the datagram is dealt with here and libre must not see it.
// A datagram is screened once: what the screen rewrites goes on to libre's
// parse as it is, never through the screen again.
bool SipUdpSocket::check_datagram(const struct sa& src, struct mbuf* mb) {
    const std::size_t start = mb->pos;
    std::size_t len = mbuf_get_left(mb);
    const std::uint8_t* bytes = mbuf_buf(mb);
    parsed_.reset();
    handed_over_ = false;
    // Keep-alive blank lines and STUN are libre's.
    if (len <= 4 || looks_like_stun(bytes, len)) return false;

    std::string_view text(reinterpret_cast<const char*>(bytes), len);
    if (!sip_start_line(text)) {
        // libre's parser would take time quadratic in the length to say so.
        log_(kLogDebug, fmt::format("datagram of {} bytes from {} is no SIP message: dropped", len, address_text(src)));
        return true;
    }
    const Screening screening = screen_request(text, false);
    switch (screening.outcome) {
        case Screening::Outcome::Refuse: answer_screened(text, screening, src); return true;
        case Screening::Outcome::Drop:
            log_(kLogDebug, fmt::format("SIP request from {} dropped: {}", address_text(src), screening.why));
            return true;
        case Screening::Outcome::Pass: break;
    }
    std::string rewritten;
    if (screening.rewrites()) {
        log_(kLogDebug, fmt::format("SIP request from {}: {}: given what libre needs of ours", address_text(src), screening.why));
        rewritten = with_supplied_params(text, screening);
        mb->end = start;
        (void)mbuf_write_mem(mb, reinterpret_cast<const std::uint8_t*>(rewritten.data()), rewritten.size());
        mb->pos = start;
        bytes = mbuf_buf(mb);
        len = mbuf_get_left(mb);
        text = rewritten;
    }

    libre::Ref<struct sip_msg> msg;
    const int err = decode_message(msg.slot(), mb);
    const std::size_t body_start = mb->pos;
    mb->pos = start;
    if (err) {
        if (header_section_length(text)) {
            const Screening unread = unreadable_by_parser(text);
            if (unread.outcome == Screening::Outcome::Refuse) answer_screened(text, unread, src);
            else log_(kLogDebug, fmt::format("datagram of {} bytes from {} is no SIP message: dropped", len, address_text(src)));
        } else {
            refuse_cut_request(bytes, len, src);
        }
        return true;
    }
    const std::size_t body = mb->end - body_start;
    const DeclaredLength declared = content_length(*msg);
    bool handled = false;
    if (has_malformed_content_length(*msg)) {
        log_(kLogWarning, fmt::format("SIP {} from {} has a malformed Content-Length '{}': {}",
                                      msg->req ? "request" : "response", address_text(src),
                                      std::string_view(msg->clen.p, msg->clen.l), msg->req ? "answered 400" : "dropped"));
        if (answerable(*msg)) reply_bad_request(msg.get(), src);
        handled = true;
    } else if (declared.present && declared.value > body) {
        log_(kLogWarning, fmt::format("SIP {} from {} is cut short ({} of {} body bytes): {}",
                                      msg->req ? "request" : "response", address_text(src), body, declared.value,
                                      msg->req ? "answered 400" : "dropped"));
        if (answerable(*msg)) reply_bad_request(msg.get(), src);
        handled = true;
    } else if (declared.present && declared.value < body) {
        // Bytes past the declared body are no part of the message (RFC 3261 §18.3).
        mb->end = body_start + declared.value;
    }
    if (!handled) {
        parsed_ = std::move(msg);
        parsed_bytes_ = bytes;
        parsed_len_ = mb->end - start;
        parsed_body_ = body_start;
    }
    return handled;
}

// A datagram with no complete header section: when its first lines still
// read as a request, it is answered 400; anything else is dropped.
void SipUdpSocket::refuse_cut_request(const std::uint8_t* bytes, std::size_t len, const struct sa& src) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), len);
    const std::size_t last_line = text.rfind('\n');
    libre::Ref<struct sip_msg> msg;
    if (last_line != std::string_view::npos) {
        if (libre::Ref<struct mbuf> head{mbuf_alloc(last_line + 3)}) {
            (void)mbuf_write_mem(head.get(), bytes, last_line + 1);
            (void)mbuf_write_str(head.get(), "\r\n");
            head->pos = 0;
            if (decode_message(msg.slot(), head.get()) != 0) msg.forget();
        }
    }
    if (msg && answerable(*msg)) {
        log_(kLogWarning, fmt::format("SIP request from {} has no complete header section ({} bytes): answered 400",
                                      address_text(src), len));
        reply_bad_request(msg.get(), src);
    } else {
        log_(kLogDebug, fmt::format("datagram of {} bytes from {} is no SIP message: dropped", len, address_text(src)));
    }
}

void SipUdpSocket::reply_bad_request(struct sip_msg* msg, const struct sa& src) {
    msg->sock = mem_ref(socket_.get());
    msg->src = src;
    msg->dst = *laddr_;
    msg->tp = SIP_TRANSP_UDP;
    (void)sip_reply(sip_, msg, 400, "Bad Request");
}

void SipUdpSocket::answer_screened(std::string_view request, const Screening& screening, const struct sa& src) {
    log_(kLogWarning, fmt::format("SIP request from {} answered {} {}: {}", address_text(src), screening.code,
                                  screening.reason, screening.why));
    char host[64] = {0};
    (void)sa_ntop(&src, host, sizeof host);
    const std::string text =
        refusal_response(request, screening, host, sa_port(&src), {}, fmt::format("{:016x}", rand_u64()));
    struct sa dst = src;
    sa_set_port(&dst, reply_port(request, sa_port(&src)));
    libre::Ref<struct mbuf> mb{mbuf_alloc(text.size())};
    if (!mb) return;
    (void)mbuf_write_str(mb.get(), text.c_str());
    mb->pos = 0;
    (void)sip_send(sip_, socket_.get(), SIP_TRANSP_UDP, &dst, mb.get());
}

void SipUdpSocket::on_error(int, void*) {
    if (t_error_keeper) (void)t_error_keeper->read_errors(nullptr, false);
}

void SipUdpSocket::on_report_timer(void* arg) {
    auto* self = static_cast<SipUdpSocket*>(arg);
    auto reports = std::move(self->pending_reports_);
    self->pending_reports_.clear();
    if (!self->unreachable_) return;
    for (const auto& [destination, err] : reports) self->unreachable_(*destination, err);
}

// The error queue holds one entry per ICMP error, with the destination of
// the datagram that drew it; until it is read, the socket stays in error
// and its poll never rests.
SipUdpSocket::QueuedErrors SipUdpSocket::read_errors(const struct sa* destination_of_interest, bool defer_reports) {
    QueuedErrors queued;
    if (!socket_) return queued;
    for (int af : {AF_INET, AF_INET6}) {
        const int fd = udp_sock_fd(socket_.get(), af);
        if (fd < 0) continue;
        for (;;) {
            sockaddr_storage name{};
            char control[512];
            char data[1];
            iovec iov{data, sizeof data};
            msghdr m{};
            m.msg_name = &name;
            m.msg_namelen = sizeof name;
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            if (::recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
                const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
                const bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
                if (!v4 && !v6) continue;
                sock_extended_err ee;
                std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
                if (ee.ee_origin != SO_EE_ORIGIN_ICMP && ee.ee_origin != SO_EE_ORIGIN_ICMP6) continue;
                struct sa destination;
                if (sa_set_sa(&destination, reinterpret_cast<const sockaddr*>(&name)) != 0) continue;
                log_(kLogDebug, fmt::format("SIP UDP: {} unreachable: {}", address_text(destination),
                                            std::strerror(static_cast<int>(ee.ee_errno))));
                ++queued.count;
                if (destination_of_interest && sa_cmp(&destination, destination_of_interest, SA_ALL))
                    queued.for_destination = true;
                if (defer_reports) {
                    pending_reports_.emplace_back(std::make_unique<struct sa>(destination), static_cast<int>(ee.ee_errno));
                    report_timer_.start(0, &SipUdpSocket::on_report_timer, this);
                } else if (unreachable_) {
                    unreachable_(destination, static_cast<int>(ee.ee_errno));
                }
            }
        }
    }
    return queued;
}

}  // namespace sipstack

// libre parses every datagram it receives through this function, right
// after the socket's check parsed the same bytes in the same buffer: that
// parse is handed over instead of made twice. Anything else is parsed.
extern "C" int sip_msg_decode(struct sip_msg** msgp, struct mbuf* mb) {
    if (msgp && sipstack::t_parse_keeper && sipstack::t_parse_keeper->hand_over(msgp, mb)) return 0;
    return sipstack::decode_message(msgp, mb);
}
