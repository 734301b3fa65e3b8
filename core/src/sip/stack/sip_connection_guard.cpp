#include "sip/stack/sip_connection_guard.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "sip/stack/libre_text.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {
namespace {

constexpr int kLogWarning = 2;
constexpr int kLogInfo = 3;
// Below the screen's and the send check's: it only tells when the connection is gone.
constexpr int kHelperLayer = 999;
constexpr std::uint64_t kRefusalLineGapMs = 10000;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

thread_local SipConnectionGuard* t_guard = nullptr;

std::string duration_text(std::chrono::milliseconds d) {
    return d.count() % 1000 == 0 ? fmt::format("{} s", d.count() / 1000) : fmt::format("{} ms", d.count());
}

}  // namespace

SipConnectionGuard::SipConnectionGuard(ConnectionLimits limits, std::size_t table_size, IsPbx is_pbx, LogLine log)
    : limits_(limits), table_size_(table_size), is_pbx_(std::move(is_pbx)), log_(std::move(log)) {
    // A small table (a low hard limit) leaves half of what is not kept in
    // reserve to strangers.
    const std::size_t spare = table_size_ > limits_.reserve ? table_size_ - limits_.reserve : 0;
    total_ = std::min(limits_.total, spare / 2);
    t_guard = this;
}

SipConnectionGuard::~SipConnectionGuard() {
    if (t_guard == this) t_guard = nullptr;
    timer_.cancel();
    // A connection still open lets go of its helper here, which unlinks it
    // from the connection as it goes.
    for (const auto& conn : connections_)
        if (mem_nrefs(conn->helper.get()) > 1) mem_deref(conn->helper.get());
    connections_.clear();
}

SipConnectionGuard* SipConnectionGuard::on_this_thread() { return t_guard; }

bool SipConnectionGuard::admit(struct tcp_conn* tc) {
    sweep();
    struct sa peer;
    if (tcp_conn_peer_get(tc, &peer) != 0) return false;
    const std::string host = host_text(&peer);
    const bool pbx = is_pbx_ && is_pbx_(peer);
    if (!pbx) {
        // Descriptors are handed out lowest first: this one's number says
        // that every one below it is taken.
        const int fd = tcp_conn_fd(tc);
        if (fd < 0 || static_cast<std::size_t>(fd) + limits_.reserve >= table_size_) {
            refuse(host, "the descriptors left are kept for calls and the registration");
            return false;
        }
        std::size_t from_host = 0;
        std::size_t strangers = 0;
        for (const auto& conn : connections_) {
            if (conn->pbx) continue;
            ++strangers;
            if (conn->host == host) ++from_host;
        }
        if (from_host >= limits_.per_address) {
            refuse(host, fmt::format("{} connections from that address are open", from_host));
            return false;
        }
        if (strangers >= total_) {
            refuse(host, fmt::format("{} connections are open", strangers));
            return false;
        }
    }
    auto conn = std::make_unique<Connection>();
    conn->tc = tc;
    conn->peer = std::make_unique<struct sa>(peer);
    conn->host = host;
    conn->opened_ms = tmr_jiffies();
    conn->pbx = pbx;
    struct tcp_helper* helper = nullptr;
    if (int err = tcp_register_helper(&helper, tc, kHelperLayer, nullptr, nullptr, nullptr, nullptr)) {
        // What is not counted cannot be bounded.
        if (pbx) return true;
        refuse(host, std::strerror(err));
        return false;
    }
    conn->helper.reset(static_cast<struct tcp_helper*>(mem_ref(helper)));
    connections_.push_back(std::move(conn));
    arm();
    return true;
}

void SipConnectionGuard::delivered(const struct sa& peer) {
    for (const auto& conn : connections_)
        if (!conn->closing && sa_cmp(conn->peer.get(), &peer, SA_ALL)) {
            conn->last_message_ms = tmr_jiffies();
            return;
        }
}

std::size_t SipConnectionGuard::open_count() {
    sweep();
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->pbx; }));
}

// Connections libre has let go of: their helper holds only our reference.
void SipConnectionGuard::sweep() {
    connections_.remove_if([](const std::unique_ptr<Connection>& c) { return mem_nrefs(c->helper.get()) <= 1; });
}

void SipConnectionGuard::refuse(const std::string& host, const std::string& why) {
    ++refusals_untold_;
    const std::uint64_t now = tmr_jiffies();
    if (refusals_told_ms_ != 0 && now - refusals_told_ms_ < kRefusalLineGapMs) return;
    log_(kLogWarning, fmt::format("SIP: connection from {} refused: {}{}", host, why,
                                  refusals_untold_ > 1 ? fmt::format(" ({} refused since the last such line)",
                                                                     refusals_untold_)
                                                       : std::string()));
    refusals_told_ms_ = now;
    refusals_untold_ = 0;
}

std::uint64_t SipConnectionGuard::deadline(const Connection& conn) const {
    if (conn.closing || conn.pbx) return kNever;
    if (conn.last_message_ms == 0) return conn.opened_ms + static_cast<std::uint64_t>(limits_.first_message.count());
    return conn.last_message_ms + static_cast<std::uint64_t>(limits_.idle.count());
}

void SipConnectionGuard::arm() {
    std::uint64_t next = kNever;
    bool pbx = false;
    for (const auto& conn : connections_) {
        next = std::min(next, deadline(*conn));
        pbx = pbx || (conn->pbx && !conn->closing);
    }
    const std::uint64_t now = tmr_jiffies();
    // A PBX's connection is looked at again now and then: the account may
    // have gone, and its PBX with it.
    if (pbx) next = std::min(next, now + static_cast<std::uint64_t>(limits_.idle.count()));
    if (next == kNever) {
        timer_.cancel();
        return;
    }
    timer_.start(next > now ? next - now : 0, &SipConnectionGuard::on_timer, this);
}

void SipConnectionGuard::on_timer(void* arg) { static_cast<SipConnectionGuard*>(arg)->expire(); }

void SipConnectionGuard::expire() {
    sweep();
    const std::uint64_t now = tmr_jiffies();
    for (const auto& conn : connections_) {
        if (conn->closing) continue;
        conn->pbx = is_pbx_ && is_pbx_(*conn->peer);
        if (deadline(*conn) > now) continue;
        close(*conn, conn->last_message_ms == 0 ? "no message in its first " + duration_text(limits_.first_message)
                                                : "no message for " + duration_text(limits_.idle));
    }
    arm();
}

// libre reads the end of the stream and lets the connection go itself.
void SipConnectionGuard::close(Connection& conn, const std::string& why) {
    log_(kLogInfo, fmt::format("SIP: connection from {}:{} closed: {}", conn.host, sa_port(conn.peer.get()), why));
    conn.closing = true;
    const int fd = tcp_conn_fd(conn.tc);
    if (fd >= 0) (void)::shutdown(fd, SHUT_RDWR);
}

}  // namespace sipstack
