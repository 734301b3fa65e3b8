#include "sip/media/stun_mapping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "common/log.h"
#include "sip/media/audio_stream.h"
#include "sip/media/libre_ref.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;

// RFC 5389's doubling retransmission, squeezed into the budget: sends at
// 0, 250, 750 and 1750 ms of a 2 s wait.
constexpr std::chrono::milliseconds kFirstRetransmit{250};

struct Exchange {
    int fd = -1;
    std::array<uint8_t, STUN_TID_SIZE> tid{};
    std::optional<MappedAddress> mapped;
    std::string failure;
};

std::string errno_text(int err) { return std::strerror(err); }

orl::Status send_request(const Exchange& ex, const sockaddr_in& server) {
    libre::Ref<struct mbuf> mb{mbuf_alloc(64)};
    if (!mb) return orl::make_error("out of memory");
    int err = stun_msg_encode(mb.get(), STUN_METHOD_BINDING, STUN_CLASS_REQUEST, ex.tid.data(), nullptr, nullptr, 0, true,
                              0x00, 0);
    ssize_t sent = -1;
    if (!err) {
        sent = ::sendto(ex.fd, mb->buf, mb->end, 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
        if (sent < 0) err = errno;
    }
    if (err) return orl::make_error(errno_text(err));
    return {};
}

// Takes every datagram waiting on the socket; those that are not the answer
// to our transaction (early media, stray packets) are dropped.
void read_answers(Exchange& ex) {
    std::array<uint8_t, 1500> buf;
    for (;;) {
        const ssize_t n = ::recv(ex.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) return;
        // The decoded message keeps a reference to its buffer.
        libre::Ref<struct mbuf> mb{mbuf_alloc(static_cast<size_t>(n))};
        if (!mb) return;
        libre::Ref<struct stun_msg> msg;
        struct stun_unknown_attr unknown{};
        const bool decoded = mbuf_write_mem(mb.get(), buf.data(), static_cast<size_t>(n)) == 0 &&
                             (mbuf_set_pos(mb.get(), 0), stun_msg_decode(msg.slot(), mb.get(), &unknown) == 0);
        mb.reset();
        if (!decoded) continue;
        const bool ours = stun_msg_method(msg.get()) == STUN_METHOD_BINDING &&
                          std::memcmp(stun_msg_tid(msg.get()), ex.tid.data(), STUN_TID_SIZE) == 0;
        if (ours && stun_msg_class(msg.get()) == STUN_CLASS_SUCCESS_RESP) {
            struct stun_attr* attr = stun_msg_attr(msg.get(), STUN_ATTR_XOR_MAPPED_ADDR);
            if (!attr) attr = stun_msg_attr(msg.get(), STUN_ATTR_MAPPED_ADDR);
            if (attr && sa_af(&attr->v.sa) == AF_INET) {
                char host[INET_ADDRSTRLEN] = {};
                (void)sa_ntop(&attr->v.sa, host, sizeof host);
                ex.mapped = MappedAddress{host, sa_port(&attr->v.sa)};
            } else {
                ex.failure = "the answer holds no IPv4 mapped address";
            }
        } else if (ours && stun_msg_class(msg.get()) == STUN_CLASS_ERROR_RESP) {
            struct stun_attr* attr = stun_msg_attr(msg.get(), STUN_ATTR_ERR_CODE);
            ex.failure = attr ? fmt::format("error {} {}", attr->v.err_code.code,
                                            attr->v.err_code.reason ? attr->v.err_code.reason : "")
                              : "error response";
        }
        if (ex.mapped || !ex.failure.empty()) return;
    }
}

}  // namespace

StunMapper::StunMapper(std::string server) : server_(std::move(server)) {}

orl::Status StunMapper::resolve() {
    if (addr_) return {};
    std::string host = server_;
    std::string port = std::to_string(STUN_PORT);
    if (const auto colon = server_.find(':'); colon != std::string::npos) {
        host = server_.substr(0, colon);
        port = server_.substr(colon + 1);
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (int err = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); err != 0)
        return orl::make_error(fmt::format("cannot resolve '{}': {}", server_, gai_strerror(err)));
    sockaddr_in addr{};
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    ::freeaddrinfo(found);
    addr_ = addr;
    return {};
}

orl::Result<std::vector<MappedAddress>> StunMapper::map(const std::vector<int>& fds,
                                                        std::chrono::milliseconds budget) {
    if (orl::Status s = resolve(); !s) return orl::make_error(s.message());
    std::vector<Exchange> exchanges(fds.size());
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0) return orl::make_error("no socket to map");
        exchanges[i].fd = fds[i];
        rand_bytes(exchanges[i].tid.data(), exchanges[i].tid.size());
    }

    const auto deadline = Clock::now() + budget;
    auto next_send = Clock::now();
    auto interval = kFirstRetransmit;
    for (;;) {
        const auto now = Clock::now();
        if (now >= next_send) {
            for (auto& ex : exchanges) {
                if (ex.mapped) continue;
                if (orl::Status s = send_request(ex, *addr_); !s) return orl::make_error(s.message());
            }
            next_send = now + interval;
            interval *= 2;
        }
        std::vector<pollfd> waiting;
        for (const auto& ex : exchanges)
            if (!ex.mapped) waiting.push_back({ex.fd, POLLIN, 0});
        if (waiting.empty()) break;
        if (now >= deadline) return orl::make_error(fmt::format("no answer within {} ms", budget.count()));
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(next_send, deadline) - now);
        const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(wait.count()) + 1);
        if (ready < 0 && errno != EINTR) return orl::make_error(errno_text(errno));
        for (auto& ex : exchanges) {
            if (ex.mapped) continue;
            read_answers(ex);
            if (!ex.failure.empty()) return orl::make_error(ex.failure);
        }
    }
    std::vector<MappedAddress> out;
    for (auto& ex : exchanges) out.push_back(*ex.mapped);
    return out;
}

std::vector<MappedAddress> apply_public_addresses(StunMapper& mapper, AudioStream& stream, struct sdp_session* session,
                            std::chrono::milliseconds budget) {
    struct rtp_sock* rtp = stream.rtp_socket();
    const struct sa* local = rtp_local(rtp);
    const int af = sa_af(local);
    const int rtp_fd = udp_sock_fd(static_cast<struct udp_sock*>(rtp_sock(rtp)), af);
    const int rtcp_fd = udp_sock_fd(static_cast<struct udp_sock*>(rtcp_sock(rtp)), af);
    auto mapped = mapper.map({rtp_fd, rtcp_fd}, budget);
    if (!mapped) {
        char host[INET6_ADDRSTRLEN] = {};
        (void)sa_ntop(local, host, sizeof host);
        LOG_WARN("media", "STUN binding with {} failed ({}); the call offers its local address {}:{}",
                 mapper.server(), mapped.message(), host, sa_port(local));
        return {};
    }
    struct sa rtp_public;
    struct sa rtcp_public;
    if (sa_set_str(&rtp_public, (*mapped)[0].host.c_str(), (*mapped)[0].port) ||
        sa_set_str(&rtcp_public, (*mapped)[1].host.c_str(), (*mapped)[1].port)) {
        LOG_WARN("media", "STUN server {} mapped to an unusable address; the call offers its local address",
                 mapper.server());
        return {};
    }
    sdp_session_set_laddr(session, &rtp_public);
    sdp_media_set_lport(stream.sdp_media(), (*mapped)[0].port);
    // Named in full: a NAT may give the RTCP socket another address too.
    sdp_media_set_laddr_rtcp(stream.sdp_media(), &rtcp_public);
    return std::move(*mapped);
}

}  // namespace media
