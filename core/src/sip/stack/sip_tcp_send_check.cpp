#include "sip/stack/sip_tcp_send_check.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "sip/stack/libre_text.h"
#include "sip/stack/outgoing_bytes.h"
#include "sip/stack/tcp_close_reports.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {
namespace {

constexpr int kLogWarning = 2;
// Above TLS (layer 0) and the request screen's helper: the first to see a message.
constexpr int kHelperLayer = 1001;

thread_local SipTcpSendCheck* t_check = nullptr;

using ConnectFn = int (*)(struct tcp_conn**, const struct sa*, tcp_estab_h*, tcp_recv_h*, tcp_close_h*, void*);
using ConnectBindFn = int (*)(struct tcp_conn**, const struct sa*, tcp_estab_h*, tcp_recv_h*, tcp_close_h*,
                              const struct sa*, void*);

ConnectFn libre_connect() {
    static const ConnectFn next = reinterpret_cast<ConnectFn>(::dlsym(RTLD_NEXT, "tcp_connect"));
    return next;
}

ConnectBindFn libre_connect_bind() {
    static const ConnectBindFn next = reinterpret_cast<ConnectBindFn>(::dlsym(RTLD_NEXT, "tcp_connect_bind"));
    return next;
}

}  // namespace

SipTcpSendCheck::SipTcpSendCheck(LogLine log, Check check) : log_(std::move(log)), check_(std::move(check)) {
    t_check = this;
    if (!libre_connect() || !libre_connect_bind())
        log_(kLogWarning, "SIP TCP: what we send is not checked: tcp_connect is not libre's to wrap");
}

SipTcpSendCheck::~SipTcpSendCheck() {
    if (t_check == this) t_check = nullptr;
    // A connection still open lets go of its helper here, which unlinks it
    // from the connection as it goes.
    for (const auto& conn : connections_)
        if (mem_nrefs(conn->helper.get()) > 1) mem_deref(conn->helper.get());
    connections_.clear();
}

SipTcpSendCheck* SipTcpSendCheck::on_this_thread() { return t_check; }

void SipTcpSendCheck::attach(struct tcp_conn* tc, const struct sa& peer) {
    sweep();
    for (const auto& conn : connections_)
        if (conn->tc == tc) return;  // tcp_connect_bind may go through tcp_connect
    auto conn = std::make_unique<Connection>();
    conn->owner = this;
    conn->tc = tc;
    conn->peer = std::make_unique<struct sa>(peer);
    struct tcp_helper* helper = nullptr;
    if (int err = tcp_register_helper(&helper, tc, kHelperLayer, nullptr, &SipTcpSendCheck::on_send, nullptr,
                                      conn.get())) {
        log_(kLogWarning, fmt::format("SIP TCP: what we send to {} is not checked: {}", host_text(&peer),
                                      std::strerror(err)));
        return;
    }
    conn->helper.reset(static_cast<struct tcp_helper*>(mem_ref(helper)));
    connections_.push_back(std::move(conn));
}

// Connections libre has let go of: their helper holds only our reference.
void SipTcpSendCheck::sweep() {
    connections_.remove_if([](const std::unique_ptr<Connection>& c) { return mem_nrefs(c->helper.get()) <= 1; });
}

// libre writes each message with one send; its keep-alive blank lines
// and our answers pass as they are.
bool SipTcpSendCheck::on_send(int*, struct mbuf* mb, void* arg) {
    auto* conn = static_cast<Connection*>(arg);
    // The branches and tags the request screen supplied leave no message,
    // on whichever connection it goes: an RFC 2543 caller's BYE may go on
    // one we open ourselves.
    strip_supplied_params(mb);
    const std::optional<std::string> instead = conn->owner->check_(*conn->peer, mbuf_buf(mb), mbuf_get_left(mb));
    if (instead) replace_unread(mb, *instead);
    return false;
}

}  // namespace sipstack

// libre opens every outgoing TCP connection through these two functions;
// the SIP stack's check sees each one before anything is written on it.
// Its SIP transport uses the first, whose closes are told to the stack.
extern "C" int tcp_connect(struct tcp_conn** tcp, const struct sa* peer, tcp_estab_h* eh, tcp_recv_h* rh,
                           tcp_close_h* ch, void* arg) {
    const sipstack::ConnectFn next = sipstack::libre_connect();
    if (!next) return ENOSYS;
    if (!peer) return next(tcp, peer, eh, rh, ch, arg);
    const auto wrapped = sipstack::tcp_close_reports::wrap(*peer, {eh, rh, ch, arg});
    const int err = next(tcp, peer, wrapped.estab, wrapped.recv, wrapped.close, wrapped.arg);
    sipstack::tcp_close_reports::opened(wrapped, err == 0 && tcp ? *tcp : nullptr);
    if (err == 0 && tcp && *tcp)
        if (auto* check = sipstack::SipTcpSendCheck::on_this_thread()) check->attach(*tcp, *peer);
    return err;
}

extern "C" int tcp_connect_bind(struct tcp_conn** tcp, const struct sa* peer, tcp_estab_h* eh, tcp_recv_h* rh,
                                tcp_close_h* ch, const struct sa* local, void* arg) {
    const sipstack::ConnectBindFn next = sipstack::libre_connect_bind();
    if (!next) return ENOSYS;
    const int err = next(tcp, peer, eh, rh, ch, local, arg);
    if (err == 0 && tcp && *tcp && peer)
        if (auto* check = sipstack::SipTcpSendCheck::on_this_thread()) check->attach(*tcp, *peer);
    return err;
}
