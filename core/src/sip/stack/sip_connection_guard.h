#pragma once
// The TCP and TLS connections peers open to the phone, held to the
// ConnectionLimits: one over the count from its address or from all
// strangers, or taking a descriptor of the reserve, is closed as soon as it
// is accepted; one that brings no message libre can read in time, or a
// stranger's that falls silent, is closed later. The account's PBX, known by
// the address its connection comes from (a TCP peer's address is proven by
// its handshake, its port is any), is never refused nor closed here.
//
// The accept hook (sip_tcp_screen.cpp) asks admit() of every connection
// libre accepts on this thread; the trace tells delivered() of every message
// libre read. Loop thread only.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "sip/media/libre_ref.h"
#include "sip/stack/connection_limits.h"

struct sa;
struct tcp_conn;
struct tcp_helper;

namespace sipstack {

class SipConnectionGuard {
public:
    using LogLine = std::function<void(int level, const std::string& text)>;
    using IsPbx = std::function<bool(const struct sa& peer)>;

    // `table_size`: the descriptors the loop can watch.
    SipConnectionGuard(ConnectionLimits limits, std::size_t table_size, IsPbx is_pbx, LogLine log);
    ~SipConnectionGuard();
    SipConnectionGuard(const SipConnectionGuard&) = delete;
    SipConnectionGuard& operator=(const SipConnectionGuard&) = delete;

    // The guard of this thread's SIP stack, if one runs here.
    static SipConnectionGuard* on_this_thread();

    // A connection libre has just accepted; false: it is to be refused.
    bool admit(struct tcp_conn* tc);
    // libre read a message on a connection from `peer`.
    void delivered(const struct sa& peer);

    // The strangers' connections open now (what a test may look at).
    std::size_t open_count();

private:
    struct Connection {
        struct tcp_conn* tc = nullptr;
        libre::Ref<struct tcp_helper> helper;  // our own reference: one left means the connection is gone
        std::unique_ptr<struct sa> peer;
        std::string host;
        std::uint64_t opened_ms = 0;
        std::uint64_t last_message_ms = 0;  // 0: none yet
        bool pbx = false;                   // as of its last look
        bool closing = false;
    };

    void sweep();
    void refuse(const std::string& host, const std::string& why);
    std::uint64_t deadline(const Connection& conn) const;
    void arm();
    static void on_timer(void* arg);
    void expire();
    void close(Connection& conn, const std::string& why);

    ConnectionLimits limits_;
    std::size_t table_size_;
    std::size_t total_;  // the strangers' count, fitted to the table
    IsPbx is_pbx_;
    LogLine log_;
    std::list<std::unique_ptr<Connection>> connections_;
    libre::Timer timer_;
    // Refusals are told in one line now and then, not one a connection.
    std::uint64_t refusals_told_ms_ = 0;
    std::size_t refusals_untold_ = 0;
};

}  // namespace sipstack
