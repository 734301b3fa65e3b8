#include "sip/stack/sip_tcp_screen.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <string_view>

#include <fmt/format.h>

#include "sip/stack/libre_text.h"
#include "sip/stack/sip_connection_guard.h"
#include "sip/stack/sip_tcp_send_check.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {
namespace {

constexpr int kLogWarning = 2;
constexpr int kLogInfo = 3;
// Above the transport and TLS (layer 0), below the send check.
constexpr int kHelperLayer = 1000;
// The longest message a connection may carry (what libre buffers of one
// connection before it gives up on it).
constexpr std::size_t kMaxPending = 65536;

// The screen of the SIP stack running on this thread (one a loop).
thread_local SipTcpScreen* t_screen = nullptr;

using AcceptFn = int (*)(struct tcp_conn**, struct tcp_sock*, tcp_estab_h*, tcp_recv_h*, tcp_close_h*, void*);

AcceptFn libre_accept() {
    static const AcceptFn next = reinterpret_cast<AcceptFn>(::dlsym(RTLD_NEXT, "tcp_accept"));
    return next;
}

// Whether libre's parser reads the message: it ends the connection on
// the first one it cannot read.
bool readable_by_libre(const std::string& message) {
    libre::Ref<struct mbuf> mb{mbuf_alloc(message.size())};
    if (!mb) return true;
    (void)mbuf_write_mem(mb.get(), reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    mb->pos = 0;
    libre::Ref<struct sip_msg> msg;
    return sip_msg_decode(msg.slot(), mb.get()) == 0;
}

// Where the header section of `text` ends (through its empty line), searched
// from `from`; npos while incomplete, with *resume where to search on once
// more bytes came. Line ends are CRLF on the wire; a bare LF is read too, as
// libre does.
std::size_t header_end(std::string_view text, std::size_t from, std::size_t* resume) {
    for (std::size_t pos = from;;) {
        const std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) {
            *resume = text.size();
            return std::string_view::npos;
        }
        const std::size_t next = eol + 1;
        if (next < text.size() && text[next] == '\n') return next + 1;
        if (next + 1 < text.size() && text[next] == '\r' && text[next + 1] == '\n') return next + 2;
        if (next >= text.size() || (next + 1 >= text.size() && text[next] == '\r')) {
            *resume = eol;
            return std::string_view::npos;
        }
        pos = next;
    }
}

Screening too_large() {
    Screening s;
    s.outcome = Screening::Outcome::Refuse;
    s.code = 513;
    s.reason = "Message Too Large";
    s.why = fmt::format("it is longer than {} bytes", kMaxPending);
    s.framing_lost = true;
    return s;
}

}  // namespace

SipTcpScreen::SipTcpScreen(struct sip* sip, LogLine log) : sip_(sip), log_(std::move(log)) { t_screen = this; }

SipTcpScreen::~SipTcpScreen() {
    if (t_screen == this) t_screen = nullptr;
    // A connection still open lets go of its helper here, which unlinks it
    // from the connection as it goes.
    for (const auto& conn : connections_)
        if (mem_nrefs(conn->helper.get()) > 1) mem_deref(conn->helper.get());
    connections_.clear();
}

void SipTcpScreen::watch(const struct sa& laddr, bool tls) {
    if (!libre_accept()) {
        log_(kLogWarning, "SIP TCP: incoming requests are not screened: tcp_accept is not libre's to wrap");
        return;
    }
    watched_.push_back({std::make_unique<struct sa>(laddr), tls});
}

void SipTcpScreen::accepted(struct tcp_conn* tc, struct tcp_sock* ts, void (*estab)(void*),
                            void (*recv)(struct mbuf*, void*), void* arg) {
    sweep();
    struct sa local;
    if (tcp_sock_local_get(ts, &local) != 0) return;
    const Watched* watched = nullptr;
    for (const auto& w : watched_)
        if (sa_cmp(w.laddr.get(), &local, SA_ALL)) watched = &w;
    if (!watched || !recv) return;
    auto conn = std::make_unique<Connection>();
    conn->owner = this;
    conn->tc = tc;
    conn->tls = watched->tls;
    conn->libre_estab = estab;
    conn->libre_recv = recv;
    conn->libre_arg = arg;
    conn->peer = std::make_unique<struct sa>();
    if (tcp_conn_peer_get(tc, conn->peer.get()) != 0) return;
    struct tcp_helper* helper = nullptr;
    if (int err = tcp_register_helper(&helper, tc, kHelperLayer, nullptr, nullptr, &SipTcpScreen::on_recv, conn.get())) {
        log_(kLogWarning, fmt::format("SIP {}: connection from {} not screened: {}", conn->tls ? "TLS" : "TCP",
                                      host_text(conn->peer.get()), std::strerror(err)));
        return;
    }
    conn->helper.reset(static_cast<struct tcp_helper*>(mem_ref(helper)));
    connections_.push_back(std::move(conn));
}

// Connections libre has let go of: their helper holds only our reference.
void SipTcpScreen::sweep() {
    connections_.remove_if([](const std::unique_ptr<Connection>& c) { return mem_nrefs(c->helper.get()) <= 1; });
}

bool SipTcpScreen::on_recv(int* err, struct mbuf* mb, bool* estab, void* arg) {
    auto* conn = static_cast<Connection*>(arg);
    return conn->owner->receive(*conn, err, mb, estab);
}

bool SipTcpScreen::deliver(Connection& conn, std::string_view bytes) {
    libre::Ref<struct mbuf> mb{mbuf_alloc(bytes.size())};
    if (!mb) return true;
    (void)mbuf_write_mem(mb.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    mb->pos = 0;
    conn.libre_recv(mb.get(), conn.libre_arg);
    return mem_nrefs(conn.helper.get()) > 1;
}

// Always true: libre gets what passes from deliver(), message by message,
// never the chunk itself. The connection may be gone on return, when libre
// ended it on a message; nothing of it is touched then.
bool SipTcpScreen::receive(Connection& conn, int* err, struct mbuf* mb, bool* estab) {
    if (conn.framing_lost) return true;  // the peer is told; what follows is unframed
    if (*estab) {
        // TLS finished its handshake with this chunk: libre learns it here,
        // as it would have after the last helper.
        *estab = false;
        if (conn.libre_estab) {
            conn.libre_estab(conn.libre_arg);
            if (mem_nrefs(conn.helper.get()) <= 1) return true;
        }
    }
    conn.pending.append(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    while (!conn.framing_lost) {
        const std::string_view rest = std::string_view(conn.pending).substr(conn.start);
        if (!conn.line_read) {
            // Keep-alive blank lines are libre's to answer.
            std::size_t blanks = 0;
            while (rest.substr(blanks, 2) == "\r\n") blanks += 2;
            if (blanks) {
                conn.start += blanks;
                conn.scan = conn.start;
                if (!deliver(conn, rest.substr(0, blanks))) return true;
                continue;
            }
            if (rest.empty() || rest == "\r") break;
            const std::size_t eol = conn.pending.find('\n', conn.scan);
            if (eol == std::string::npos) {
                conn.scan = conn.pending.size();
                if (rest.size() > kMaxPending) lose_framing(conn, rest, too_large(), false);
                break;
            }
            if (!sip_start_line(rest)) {
                lose_framing(conn, rest.substr(0, eol - conn.start), screen_request(rest, true));
                break;
            }
            conn.line_read = true;
            conn.scan = conn.start;
        }
        // A response is not ours to answer.
        const bool response = rest.size() >= 4 && ::strncasecmp(rest.data(), "SIP/", 4) == 0;
        if (!conn.head) {
            std::size_t resume = 0;
            const std::size_t end = header_end(rest, conn.scan - conn.start, &resume);
            if (end == std::string_view::npos) {
                conn.scan = conn.start + resume;
                if (rest.size() > kMaxPending) lose_framing(conn, rest, too_large(), !response);
                break;
            }
            conn.head = end;
            conn.length = body_length(rest.substr(0, end));
        }
        const bool framed = conn.length.present && !conn.length.malformed;
        const std::size_t whole = conn.head + (framed ? conn.length.value : 0);
        if (framed && whole > kMaxPending) {
            lose_framing(conn, rest.substr(0, conn.head), too_large(), !response);
            break;
        }
        if (rest.size() < whole) break;
        const std::string message(rest.substr(0, whole));
        conn.start += whole;
        conn.scan = conn.start;
        conn.line_read = false;
        conn.head = 0;
        Screening screening = screen_request(message, true);
        if (screening.outcome == Screening::Outcome::Pass && framed &&
            !readable_by_libre(with_supplied_params(message, screening)))
            screening = unreadable_by_parser(message);
        switch (screening.outcome) {
            case Screening::Outcome::Pass:
                if (!framed) {
                    // A response we cannot frame: libre would end the connection on it.
                    *err = EBADMSG;
                    return true;
                }
                if (screening.rewrites())
                    log_(kLogInfo, fmt::format("request from {} {}: given what libre needs of ours",
                                               host_text(conn.peer.get()), screening.why));
                if (!deliver(conn, with_supplied_params(message, screening))) return true;
                break;
            case Screening::Outcome::Refuse:
                if (screening.framing_lost) lose_framing(conn, message, screening);
                else answer(conn, message, screening);
                if (mem_nrefs(conn.helper.get()) <= 1) return true;
                break;
            case Screening::Outcome::Drop:
                log_(kLogInfo, fmt::format("request from {} dropped: {}", host_text(conn.peer.get()), screening.why));
                if (screening.framing_lost) lose_framing(conn, message, screening, false);
                break;
        }
    }
    // What was framed goes; the rest moves to the front once it is the
    // smaller part, so that each byte is copied a bounded number of times.
    if (conn.framing_lost) {
        conn.pending.clear();
        conn.start = conn.scan = 0;
    } else if (conn.start > 0 && conn.start >= conn.pending.size() - conn.start) {
        conn.pending.erase(0, conn.start);
        conn.scan -= conn.start;
        conn.start = 0;
    }
    return true;
}

void SipTcpScreen::lose_framing(Connection& conn, std::string_view request, const Screening& screening, bool answer_it) {
    if (answer_it && screening.outcome == Screening::Outcome::Refuse) answer(conn, request, screening);
    conn.framing_lost = true;
    if (mem_nrefs(conn.helper.get()) <= 1) return;
    // What we sent goes out before the end of the stream.
    (void)::shutdown(tcp_conn_fd(conn.tc), SHUT_WR);
}

void SipTcpScreen::answer(Connection& conn, std::string_view request, const Screening& screening) {
    log_(kLogWarning, fmt::format("request from {} answered {} {}: {}", host_text(conn.peer.get()), screening.code,
                                  screening.reason, screening.why));
    const std::string text = refusal_response(request, screening, host_text(conn.peer.get()), sa_port(conn.peer.get()),
                                              {}, fmt::format("{:016x}", rand_u64()));
    libre::Ref<struct mbuf> mb{mbuf_alloc(text.size())};
    if (!mb) return;
    (void)mbuf_write_str(mb.get(), text.c_str());
    mb->pos = 0;
    // Found by its peer address, libre sends on this very connection (and traces it).
    if (int err = sip_send(sip_, nullptr, conn.tls ? SIP_TRANSP_TLS : SIP_TRANSP_TCP, conn.peer.get(), mb.get()))
        log_(kLogWarning, fmt::format("SIP {}: answer to {} not sent: {}", conn.tls ? "TLS" : "TCP",
                                      host_text(conn.peer.get()), std::strerror(err)));
}

}  // namespace sipstack

// libre accepts every incoming TCP and TLS connection through this
// function (TLS starts on it right after); the SIP stack's connection
// guard decides whether it stays, its screen sees each one before its
// first byte is read, and its send check before anything is written on it.
extern "C" int tcp_accept(struct tcp_conn** tcp, struct tcp_sock* ts, tcp_estab_h* eh, tcp_recv_h* rh,
                          tcp_close_h* ch, void* arg) {
    const sipstack::AcceptFn next = sipstack::libre_accept();
    if (!next) return ENOSYS;
    const int err = next(tcp, ts, eh, rh, ch, arg);
    if (err != 0 || !tcp || !*tcp) return err;
    if (auto* guard = sipstack::SipConnectionGuard::on_this_thread(); guard && !guard->admit(*tcp)) {
        // libre lets go of its own side of the connection on the error.
        *tcp = static_cast<struct tcp_conn*>(mem_deref(*tcp));
        return ECONNREFUSED;
    }
    if (sipstack::t_screen) sipstack::t_screen->accepted(*tcp, ts, eh, rh, arg);
    if (auto* check = sipstack::SipTcpSendCheck::on_this_thread()) {
        struct sa peer;
        if (tcp_conn_peer_get(*tcp, &peer) == 0) check->attach(*tcp, peer);
    }
    return err;
}
