#pragma once
// Tells the SIP stack when a TCP connection libre opened closes, by the
// peer (FIN or RST) or by an error. libre's SIP transport fails only the
// requests still queued on a connection that closes; one already written
// waits for its transaction's time-out (32 s) instead.
//
// The tcp_connect hook (sip_tcp_send_check.cpp) hands libre this module's
// handlers in front of its own (a connection has one argument for all
// three), and the close handler tells this thread's listener the peer's
// address once libre has handled the close. What the handlers need stays
// until the loop's thread ends, or until its connection has gone, since
// libre may call them for as long as the connection is there.
//
// Loop thread only.

#include <functional>

struct mbuf;
struct sa;
struct tcp_conn;

namespace sipstack::tcp_close_reports {

using Listener = std::function<void(const struct sa& peer, int err)>;

// This thread's listener; an empty one tells nobody.
void listen(Listener listener);

// libre's tcp_estab_h, tcp_recv_h and tcp_close_h.
using EstabFn = void (*)(void* arg);
using RecvFn = void (*)(struct mbuf* mb, void* arg);
using CloseFn = void (*)(int err, void* arg);

struct Handlers {
    EstabFn estab = nullptr;
    RecvFn recv = nullptr;
    CloseFn close = nullptr;
    void* arg = nullptr;
};

// What the hook gives libre in place of `handlers`.
Handlers wrap(const struct sa& peer, const Handlers& handlers);
// The connection libre made with `wrapped`; null when it made none.
void opened(const Handlers& wrapped, struct tcp_conn* tc);

}  // namespace sipstack::tcp_close_reports
