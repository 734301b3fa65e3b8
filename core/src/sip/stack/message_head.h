#pragma once
// What the trace and the stack's own bookkeeping read of a message: its
// start line, CSeq, Call-ID and To tag. A message the stack sends was made
// by libre or by us in the plain form, and decoding it again (allocating
// every header, drawing a random tag for a dialog nobody makes) only to
// read these would cost every answer a second parse. read_plain_head()
// reads them straight from the bytes, and answers only where libre's parser
// (sip_msg_decode) would read the very same: anything out of the plain form
// (folded or comma-joined lines, repeated headers, bare line ends, empty
// values, no end of the header section) is left to that parser.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct sip_msg;

namespace sipstack {

struct MessageHead {
    bool is_request = false;
    std::string method;       // of the request line
    int status_code = 0;      // of the status line
    std::string reason;
    bool has_cseq = false;
    std::uint32_t cseq_number = 0;
    std::string cseq_method;
    std::string call_id;
    std::string to_tag;

    bool operator==(const MessageHead&) const = default;
};

// Header values the parser's decoders accepted lately (they read nothing
// but the value), each with what was read of it: the answers of one
// request repeat its Via, From and To, which are then checked once.
struct AcceptedValues {
    std::string via;
    std::string to;
    std::string to_tag;
    std::string from;
    std::string content_type;
};

// The head as libre's parser would read it, or none where only that parser
// can tell (which includes every message it would refuse). `accepted`, when
// given, is consulted and kept up to date.
std::optional<MessageHead> read_plain_head(const std::uint8_t* bytes, std::size_t len,
                                           AcceptedValues* accepted = nullptr);

// The head of a message libre has parsed.
MessageHead head_of(const struct sip_msg& msg);

}  // namespace sipstack
