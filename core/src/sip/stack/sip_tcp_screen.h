#pragma once
// The requests that arrive over TCP connections peers open to us, screened
// before libre reads them (request_screen.h says what for): libre closes a
// connection without a word on the first message its parser cannot read,
// and a peer then never learns why.
//
// libre hands out no connection before its first message has been parsed,
// and by then it is too late; it does, though, accept every incoming
// connection through tcp_accept(), which is resolved at run time: this
// module provides that function, lets libre's own one accept the
// connection, and puts a helper on each connection of the SIP transports
// it watches. The helper frames the stream into messages, hands libre the
// ones that may pass, answers the others, and ends the connection once its
// framing is lost. Connections we open ourselves keep libre's own reading.
//
// Loop thread only.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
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

    // Connections accepted on this listening address are screened.
    void watch(const struct sa& laddr);
    // A connection libre accepted (the tcp_accept hook calls this).
    void accepted(struct tcp_conn* tc, struct tcp_sock* ts);

private:
    struct Connection {
        SipTcpScreen* owner = nullptr;
        struct tcp_conn* tc = nullptr;
        libre::Ref<struct tcp_helper> helper;  // our own reference: one left means the connection is gone
        std::unique_ptr<struct sa> peer;
        std::string pending;  // bytes of a message not yet whole
        bool framing_lost = false;
    };

    static bool on_recv(int* err, struct mbuf* mb, bool* estab, void* arg);
    static bool on_send(int* err, struct mbuf* mb, void* arg);
    bool receive(Connection& conn, int* err, struct mbuf* mb);
    void answer(Connection& conn, const std::string& request, const Screening& screening);
    void sweep();

    struct sip* sip_;
    LogLine log_;
    std::vector<std::unique_ptr<struct sa>> watched_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace sipstack
