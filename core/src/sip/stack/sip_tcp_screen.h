#pragma once
// The requests that arrive over TCP and TLS connections peers open to us,
// screened before libre reads them (request_screen.h says what for): libre
// closes a connection without a word on the first message its parser
// cannot read, and a peer then never learns why.
//
// libre hands out no connection before its first message has been parsed,
// and by then it is too late; it does, though, accept every incoming
// connection through tcp_accept(), which is resolved at run time: this
// module provides that function, lets libre's own one accept the
// connection, and puts a helper on each connection of the SIP transports
// it watches, above TLS, where the bytes are clear. The helper frames the
// stream into messages, reading each byte once however the peer splits
// its writes, and hands libre the ones that may pass, one by one, through
// the receive handler libre gave tcp_accept(): each is handled before the
// next is looked at, so the answers go out in the order of the requests,
// and those to requests before one that loses the framing go out before
// its 400 and the end of the stream. Connections we open ourselves keep
// libre's own reading.
//
// Loop thread only.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sip/media/libre_ref.h"
#include "sip/stack/request_screen.h"

struct mbuf;
struct sa;
struct sip;
struct tcp_conn;
struct tcp_helper;
struct tcp_sock;

namespace sipstack {

class SipTcpScreen {
public:
    using LogLine = std::function<void(int level, const std::string& text)>;

    SipTcpScreen(struct sip* sip, LogLine log);
    ~SipTcpScreen();
    SipTcpScreen(const SipTcpScreen&) = delete;
    SipTcpScreen& operator=(const SipTcpScreen&) = delete;

    // Connections accepted on this listening address are screened; `tls`:
    // the address is a TLS transport's.
    void watch(const struct sa& laddr, bool tls);
    // A connection libre accepted, with the handlers libre gave it (the
    // tcp_accept hook calls this).
    void accepted(struct tcp_conn* tc, struct tcp_sock* ts, void (*estab)(void*), void (*recv)(struct mbuf*, void*),
                  void* arg);

private:
    struct Connection {
        SipTcpScreen* owner = nullptr;
        struct tcp_conn* tc = nullptr;
        libre::Ref<struct tcp_helper> helper;  // our own reference: one left means the connection is gone
        std::unique_ptr<struct sa> peer;
        bool tls = false;
        // libre's own handlers of the connection.
        void (*libre_estab)(void*) = nullptr;
        void (*libre_recv)(struct mbuf*, void*) = nullptr;
        void* libre_arg = nullptr;
        // Received bytes; the message being framed starts at `start`.
        std::string pending;
        std::size_t start = 0;
        // How far the search for the end of the message's first line, then
        // of its header section, has come.
        std::size_t scan = 0;
        bool line_read = false;
        std::size_t head = 0;  // the header section's length, once known
        BodyLength length;
        bool framing_lost = false;
    };

    static bool on_recv(int* err, struct mbuf* mb, bool* estab, void* arg);
    bool receive(Connection& conn, int* err, struct mbuf* mb, bool* estab);
    // Hands libre bytes of the stream; false when the connection ended.
    bool deliver(Connection& conn, std::string_view bytes);
    void answer(Connection& conn, std::string_view request, const Screening& screening);
    // Answers (unless `answer` is false), then ends the stream: what follows is unframed.
    void lose_framing(Connection& conn, std::string_view request, const Screening& screening, bool answer = true);
    void sweep();

    struct sip* sip_;
    LogLine log_;
    struct Watched {
        std::unique_ptr<struct sa> laddr;
        bool tls = false;
    };
    std::vector<Watched> watched_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace sipstack
