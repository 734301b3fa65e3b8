#pragma once
// What a received request must be before any part of the stack takes it,
// read from its own bytes: libre's parser drops what it cannot read without
// a word (a Via without a branch, a request line with a space too many, a
// version it does not know), and reads some malformed requests as good ones
// (a CSeq out of range, an IPv6 reference with three colons, no Call-ID).
// RFC 3261 §8.2 says what such requests get: 400 naming the bad or missing
// header, 505 for another SIP version, 416 for a Request-URI scheme we do
// not serve, 415 with Accept for an offer that is no session description.
//
// A request written to RFC 2543 (no branch in its Via, no tag in its From)
// is valid: it passes with a branch and a tag of our own, which libre needs
// to match its transactions and dialogs, and which the transports take out
// of every message that goes back again.
//
// Pure text work; the transports send the answers (sip_udp_socket.*,
// sip_tcp_screen.*).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sipstack {

// The methods this user agent implements: only their requests are held to
// the rules that follow method inspection (the scheme, the CSeq method, the
// body type); any other method goes on to its 501.
inline constexpr const char* kImplementedMethods[] = {"INVITE", "ACK", "BYE", "CANCEL", "OPTIONS", "REFER", "NOTIFY"};

// The prefix of a branch or tag given to a request that came without one.
inline constexpr std::string_view kSuppliedPrefix = "orl2543.";

struct Screening {
    enum class Outcome {
        Pass,    // libre takes it (with `supplied_branch` inserted, when set)
        Refuse,  // answered here with `code` and `reason`
        Drop,    // cannot be answered (an ACK, no Via): logged and dropped
    };
    Outcome outcome = Outcome::Pass;
    int code = 0;
    std::string reason;
    std::string extra_headers;  // whole lines, each ending in CRLF
    // A stream cannot find the next message after this one (its length is
    // unknown): the connection ends once the answer is out.
    bool framing_lost = false;
    // For a request without a branch: the text to insert at `branch_at`;
    // without a From tag: the text to insert at `tag_at`.
    std::string supplied_branch;
    std::size_t branch_at = 0;
    std::string supplied_tag;
    std::size_t tag_at = 0;
    // The bytes at `tag_at` the supplied tag takes the place of: an empty
    // tag (";tag=", ";TAG= "), which libre reads as none.
    std::size_t tag_replaces = 0;
    // A request line whose version is written in lower case ("sip/2.0"),
    // which libre reads as no request: the version at `version_at` is
    // written "SIP/2.0" for it.
    bool upper_version = false;
    std::size_t version_at = 0;
    // A From or To URI whose scheme's colon is followed by '/' (RFC 4475
    // §3.3.4 "http://www.example.org"), which libre's URI parser cannot
    // read: `kSuppliedPrefix` goes in at each of these positions, right
    // after the colon, and leaves again with the rest of what we supplied.
    std::vector<std::size_t> uri_marks;
    std::string why;  // for the log

    // Whether the message goes on rewritten (with_supplied_params).
    bool rewrites() const {
        return !supplied_branch.empty() || !supplied_tag.empty() || upper_version || !uri_marks.empty();
    }
};

// Whether the message's first line can be a SIP start line: a status line
// ("SIP/2.0 200 OK"), or a line meant as a request (it ends in a SIP
// version, or has three elements). Anything else is refused before any
// parser reads the rest: libre's reads such bytes in time quadratic in
// their length.
bool sip_start_line(std::string_view message);

// The length of the header section (through its empty line) when complete.
std::optional<std::size_t> header_section_length(std::string_view message);

// What the Content-Length header(s) of a header section say: absent, a
// count, or malformed (repeated, negative, not a number).
struct BodyLength {
    bool present = false;
    bool malformed = false;
    std::size_t value = 0;
};
BodyLength body_length(std::string_view header_section);

// Screens one whole message (a datagram, or a message framed off a stream).
// Responses pass: they are not ours to answer. Bytes that are no SIP at all
// (sip_start_line) are dropped, or over a stream answered 400 with the
// framing lost. The screen of a message it rewrites passes with nothing
// more to rewrite: a rewrite happens once. `stream`: the message came over TCP, where the Content-Length is
// what frames it and must be present.
Screening screen_request(std::string_view message, bool stream);

// The answer to a whole message the screen let pass that libre still cannot
// read (it reads no URI of a scheme without a host, http: say): 501 for a
// method we do not implement, as libre would have answered, else 400; a
// response or an ACK is dropped.
Screening unreadable_by_parser(std::string_view message);

// The message with the supplied branch and tag inserted (the tag in the
// place of an empty one) and the version written in capitals.
std::string with_supplied_params(std::string_view message, const Screening& screening);

// Takes the branches, tags and URI marks we supplied out of an outgoing
// message (the Via and From of a response, the To of a request in the
// dialog); false when there are none.
bool remove_supplied_params(std::string& message);

// The port an answer over UDP goes to (RFC 3261 §18.2.2): the source port
// when the top Via asks for rport, else the Via's sent-by port (5060 when
// it names none); the source port when the Via cannot be read at all.
std::uint16_t reply_port(std::string_view message, std::uint16_t source_port);

// The text of our answer to `request`: its Vias (the top one with the
// source it came from), From, To (with a tag of ours), Call-ID and CSeq.
std::string refusal_response(std::string_view request, const Screening& screening, const std::string& source_host,
                             std::uint16_t source_port, const std::string& server, const std::string& to_tag);

}  // namespace sipstack
