#pragma once
// The UDP socket of libre's SIP transport, taken in hand:
//  - datagrams are read whole up to the largest UDP payload (libre reads
//    8192 bytes and silently drops or cuts the rest), RFC 3261 §18.1.1;
//  - a message whose body is shorter than its Content-Length, or whose
//    header section is cut off, is answered 400 when it is a request and
//    dropped when it is a response (§18.3), instead of being handled cut;
//    bytes past the Content-Length are dropped;
//  - a datagram that is no SIP message at all is dropped with a log line
//    (libre would write one to standard error), one whose first line is no
//    SIP start line before libre's parser sees it (which would take time
//    quadratic in its length);
//  - a Content-Length that is no count ("-5", "abc") makes a request
//    answered 400 and a response dropped;
//  - requests are screened first (request_screen.h): the ones RFC 3261
//    answers with 400, 415, 416 or 505 are answered here, a request without
//    a branch goes on with one of ours, which the responses lose again; a
//    datagram is rewritten at most once, and the rewrite goes straight on
//    to libre's parse;
//  - ICMP errors (a peer's port unreachable) are read and reported by the
//    destination they concern, so that the stack notices a registrar gone;
//    the send that the kernel refuses with another destination's queued
//    error is made again, so it does not fail for that destination.
//
// libre does not hand the transport's socket out, but every message it
// receives on it carries it: the stack gives the first such message to
// take(). A probe the stack sends to itself at start-up makes that happen
// before any account registers.
//
// Each datagram that passes is parsed once: libre's parse of it (through
// sip_msg_decode, which this module stands in for) is the check's, and so
// is the trace's.
//
// Loop thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sip/media/libre_ref.h"
#include "sip/stack/stack.h"

struct mbuf;
struct sa;
struct sip;
struct sip_msg;
struct udp_helper;
struct udp_sock;

namespace sipstack {

// RFC 3261 §18.1.1: a user agent takes UDP messages up to 65,535 bytes.
inline constexpr std::size_t kMaxUdpMessage = 65535;

// Whether the message has a Content-Length that is no count of digits
// ("-5", "abc", ""): a malformed message, over any transport.
bool has_malformed_content_length(const struct sip_msg& msg);

class SipUdpSocket {
public:
    // Lines for the program's log at the stack's levels (2 warning, 5 debug).
    using LogLine = std::function<void(int level, const std::string& text)>;
    // A destination an ICMP error came back for, with the error.
    using Unreachable = std::function<void(const struct sa& destination, int err)>;

    SipUdpSocket(struct sip* sip, LogLine log, Unreachable unreachable);
    ~SipUdpSocket();
    SipUdpSocket(const SipUdpSocket&) = delete;
    SipUdpSocket& operator=(const SipUdpSocket&) = delete;

    // Sends the transport at `laddr` a response that no transaction waits
    // for, from a socket of its own on the same address.
    Status probe(const struct sa& laddr);
    // The probe's own bytes, which the trace leaves out.
    bool is_probe(const std::uint8_t* bytes, std::size_t len) const;
    // Takes the transport's socket from a message received over UDP (the
    // first; later ones change nothing). True when the message is the probe,
    // which nothing else should handle.
    bool take(const struct sip_msg* msg);
    // The parse of the datagram just handed on to libre when `bytes` are
    // its bytes (the trace sees them next), else null.
    // libre takes the same parse (hand_over): another parse for the trace
    // would lie on every call's way to its answer.
    libre::Ref<struct sip_msg> take_parsed(const std::uint8_t* bytes, std::size_t len);
    // libre parsing that same datagram (`mb` is its buffer, as the check saw
    // it): true with the check's parse in *msgp, once per datagram.
    bool hand_over(struct sip_msg** msgp, struct mbuf* mb);

    bool ready() const { return static_cast<bool>(socket_); }

    // Asked before each datagram leaves: none sends it as it is, a text
    // sends that in its place.
    using SendCheck =
        std::function<std::optional<std::string>(const struct sa& dst, const std::uint8_t* bytes, std::size_t len)>;
    void set_send_check(SendCheck check) { send_check_ = std::move(check); }

private:
    void attach(struct udp_sock* socket, const struct sa& laddr);
    static bool on_datagram(struct sa* src, struct mbuf* mb, void* arg);
    bool check_datagram(const struct sa& src, struct mbuf* mb);
    void refuse_cut_request(const std::uint8_t* bytes, std::size_t len, const struct sa& src);
    void reply_bad_request(struct sip_msg* msg, const struct sa& src);
    void answer_screened(std::string_view request, const struct Screening& screening, const struct sa& src);
    static bool on_send(int* err, struct sa* dst, struct mbuf* mb, void* arg);
    bool send_datagram(const struct sa& dst, struct mbuf* mb, int* err);
    static void on_error(int err, void* arg);
    // What reading the error queue found: how many ICMP errors, and whether
    // one was for the given destination.
    struct QueuedErrors {
        int count = 0;
        bool for_destination = false;
    };
    // Reads the queue; what it finds is reported at once, or on the loop's
    // next turn when read from inside a send (the report may end the very
    // request that is sending).
    QueuedErrors read_errors(const struct sa* destination_of_interest, bool defer_reports);
    static void on_report_timer(void* arg);

    struct sip* sip_;
    LogLine log_;
    SendCheck send_check_;
    Unreachable unreachable_;
    libre::Ref<struct udp_sock> socket_;  // our own reference
    libre::Ref<struct udp_helper> helper_;
    std::unique_ptr<struct sa> laddr_;
    libre::Timer report_timer_;
    std::vector<std::pair<std::unique_ptr<struct sa>, int>> pending_reports_;
    std::string probe_call_id_;
    libre::Ref<struct sip_msg> parsed_;  // of the bytes below
    const std::uint8_t* parsed_bytes_ = nullptr;
    std::size_t parsed_len_ = 0;
    std::size_t parsed_body_ = 0;  // the buffer's position past the header section
    bool handed_over_ = false;
};

// libre's own parse (sip_msg_decode, which this module stands in for).
int decode_message(struct sip_msg** msgp, struct mbuf* mb);

}  // namespace sipstack
