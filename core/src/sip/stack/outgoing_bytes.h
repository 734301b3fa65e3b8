#pragma once
// Changes to a message libre is about to send, made in its own buffer so
// that libre's send goes on with the bytes we want on the wire.

#include <string_view>

struct mbuf;

namespace sipstack {

// The unread part of `mb` becomes `text`; the read position stays where it was.
void replace_unread(struct mbuf* mb, std::string_view text);

// The branches and tags the request screen supplied to an RFC 2543 peer's
// requests are ours alone: they are taken out of every message we send.
void strip_supplied_params(struct mbuf* mb);

}  // namespace sipstack
