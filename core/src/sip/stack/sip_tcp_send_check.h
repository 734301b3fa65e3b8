#pragma once
// What libre sends over TCP and TLS passes the same check as what it sends
// over UDP (SipUdpSocket::set_send_check): a request may leave changed, or as
// it is. The check is asked with the connection's peer, the address libre
// actually sends to, whatever URI led it there.
//
// libre's SIP transport opens its connections with tcp_connect() or
// tcp_connect_bind(), and takes the ones peers open through tcp_accept();
// all three are resolved at run time. This module provides the first two
// (sip_tcp_screen.cpp the third, which hands its connections on here), lets
// libre's own ones do the work, and puts a helper on each connection of
// the loop thread, above TLS, that sees every message in clear before it is
// written.
//
// Loop thread only.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "sip/media/libre_ref.h"

struct mbuf;
struct sa;
struct tcp_conn;
struct tcp_helper;

namespace sipstack {

class SipTcpSendCheck {
public:
    using LogLine = std::function<void(int level, const std::string& text)>;
    // None sends the message as it is, a text sends that in its place.
    using Check =
        std::function<std::optional<std::string>(const struct sa& dst, const std::uint8_t* bytes, std::size_t len)>;

    SipTcpSendCheck(LogLine log, Check check);
    ~SipTcpSendCheck();
    SipTcpSendCheck(const SipTcpSendCheck&) = delete;
    SipTcpSendCheck& operator=(const SipTcpSendCheck&) = delete;

    // The check of this thread's SIP stack, if one runs here.
    static SipTcpSendCheck* on_this_thread();
    // A connection libre opened to `peer`, or accepted from it.
    void attach(struct tcp_conn* tc, const struct sa& peer);

private:
    struct Connection {
        SipTcpSendCheck* owner = nullptr;
        struct tcp_conn* tc = nullptr;
        libre::Ref<struct tcp_helper> helper;  // our own reference: one left means the connection is gone
        std::unique_ptr<struct sa> peer;
    };

    static bool on_send(int* err, struct mbuf* mb, void* arg);
    void sweep();

    LogLine log_;
    Check check_;
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace sipstack
