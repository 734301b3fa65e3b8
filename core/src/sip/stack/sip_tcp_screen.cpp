#include "sip/stack/sip_tcp_screen.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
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
// Above the transport: TLS would sit below, but TLS connections are not ours.
constexpr int kHelperLayer = 1000;
// What libre buffers of one connection before it gives up on it.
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

void replace_contents(struct mbuf* mb, const std::string& bytes) {
    mb->pos = 0;
    mb->end = 0;
    (void)mbuf_write_mem(mb, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    mb->pos = 0;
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

void SipTcpScreen::watch(const struct sa& laddr) {
    if (!libre_accept()) {
        log_(kLogWarning, "SIP TCP: incoming requests are not screened: tcp_accept is not libre's to wrap");
        return;
    }
    watched_.push_back(std::make_unique<struct sa>(laddr));
}

void SipTcpScreen::accepted(struct tcp_conn* tc, struct tcp_sock* ts) {
    sweep();
    struct sa local;
    if (tcp_sock_local_get(ts, &local) != 0) return;
    bool ours = false;
    for (const auto& laddr : watched_)
        if (sa_cmp(laddr.get(), &local, SA_ALL)) ours = true;
    if (!ours) return;
    auto conn = std::make_unique<Connection>();
    conn->owner = this;
    conn->tc = tc;
    conn->peer = std::make_unique<struct sa>();
    if (tcp_conn_peer_get(tc, conn->peer.get()) != 0) return;
    struct tcp_helper* helper = nullptr;
    if (int err = tcp_register_helper(&helper, tc, kHelperLayer, nullptr, &SipTcpScreen::on_send,
                                      &SipTcpScreen::on_recv, conn.get())) {
        log_(kLogWarning, fmt::format("SIP TCP: connection from {} not screened: {}", host_text(conn->peer.get()),
                                      std::strerror(err)));
        return;
    }
    conn->helper.reset(static_cast<struct tcp_helper*>(mem_ref(helper)));
    connections_.push_back(std::move(conn));
}

// Connections libre has let go of: their helper holds only our reference.
void SipTcpScreen::sweep() {
    connections_.remove_if([](const std::unique_ptr<Connection>& c) { return mem_nrefs(c->helper.get()) <= 1; });
}

bool SipTcpScreen::on_recv(int* err, struct mbuf* mb, bool*, void* arg) {
    auto* conn = static_cast<Connection*>(arg);
    return conn->owner->receive(*conn, err, mb);
}

// True when nothing of the chunk is left for libre.
bool SipTcpScreen::receive(Connection& conn, int* err, struct mbuf* mb) {
    if (conn.framing_lost) return true;  // the peer is told; what follows is unframed
    conn.pending.append(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    std::string forward;
    for (;;) {
        std::string_view rest(conn.pending);
        // Keep-alive blank lines are libre's to answer.
        std::size_t blanks = 0;
        while (rest.substr(blanks, 2) == "\r\n") blanks += 2;
        if (blanks) {
            forward.append(rest.substr(0, blanks));
            conn.pending.erase(0, blanks);
            continue;
        }
        if (rest.empty()) break;
        const std::optional<std::size_t> head = header_section_length(rest);
        if (!head) {
            if (rest.size() > kMaxPending) *err = EOVERFLOW;
            break;
        }
        const BodyLength length = body_length(rest.substr(0, *head));
        std::size_t whole = *head;
        if (length.present && !length.malformed) {
            whole += length.value;
            if (rest.size() < whole) {
                if (whole > kMaxPending) *err = EOVERFLOW;
                break;
            }
        }
        const std::string message(rest.substr(0, whole));
        Screening screening = screen_request(message, true);
        if (screening.outcome == Screening::Outcome::Pass && length.present && !length.malformed &&
            !readable_by_libre(with_supplied_params(message, screening)))
            screening = unreadable_by_parser(message);
        conn.pending.erase(0, whole);
        switch (screening.outcome) {
            case Screening::Outcome::Pass:
                if (!length.present || length.malformed) {
                    // A response we cannot frame: libre ends the connection on it.
                    forward += message + conn.pending;
                    conn.pending.clear();
                } else {
                    if (!screening.supplied_branch.empty() || !screening.supplied_tag.empty())
                        log_(kLogInfo, fmt::format("request from {} {}: given what libre needs of ours",
                                                   host_text(conn.peer.get()), screening.why));
                    forward += with_supplied_params(message, screening);
                }
                break;
            case Screening::Outcome::Refuse: answer(conn, message, screening); break;
            case Screening::Outcome::Drop:
                log_(kLogInfo, fmt::format("request from {} dropped: {}", host_text(conn.peer.get()), screening.why));
                break;
        }
        if (screening.framing_lost) {
            conn.framing_lost = true;
            conn.pending.clear();
            // What we sent goes out before the end of the stream.
            (void)::shutdown(tcp_conn_fd(conn.tc), SHUT_WR);
            break;
        }
    }
    if (*err) return true;
    if (forward.empty()) return true;
    replace_contents(mb, forward);
    return false;
}

void SipTcpScreen::answer(Connection& conn, const std::string& request, const Screening& screening) {
    log_(kLogWarning, fmt::format("request from {} answered {} {}: {}", host_text(conn.peer.get()), screening.code,
                                  screening.reason, screening.why));
    const std::string text = refusal_response(request, screening, host_text(conn.peer.get()), sa_port(conn.peer.get()),
                                              {}, fmt::format("{:016x}", rand_u64()));
    libre::Ref<struct mbuf> mb{mbuf_alloc(text.size())};
    if (!mb) return;
    (void)mbuf_write_str(mb.get(), text.c_str());
    mb->pos = 0;
    // Found by its peer address, libre sends on this very connection (and traces it).
    if (int err = sip_send(sip_, nullptr, SIP_TRANSP_TCP, conn.peer.get(), mb.get()))
        log_(kLogWarning, fmt::format("SIP TCP: answer to {} not sent: {}", host_text(conn.peer.get()), std::strerror(err)));
}

bool SipTcpScreen::on_send(int*, struct mbuf* mb, void*) {
    const std::string_view bytes(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    if (bytes.find(kSuppliedPrefix) == std::string_view::npos) return false;
    std::string text(bytes);
    if (!remove_supplied_params(text)) return false;
    const std::size_t start = mb->pos;
    mb->end = start;
    (void)mbuf_write_mem(mb, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    mb->pos = start;
    return false;
}

}  // namespace sipstack

// libre accepts every incoming TCP connection through this function; the
// SIP stack's connection guard decides whether it stays, its screen sees
// each one before its first byte is read, and its send check before
// anything is written on it.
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
    if (sipstack::t_screen) sipstack::t_screen->accepted(*tcp, ts);
    if (auto* check = sipstack::SipTcpSendCheck::on_this_thread()) {
        struct sa peer;
        if (tcp_conn_peer_get(*tcp, &peer) == 0) check->attach(*tcp, peer);
    }
    return err;
}
