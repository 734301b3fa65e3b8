#pragma once
// Texts read out of libre's structures.

#include <string>

struct pl;
struct sa;

namespace sipstack {

// The pointer-length string as a std::string; empty when unset.
std::string pl_text(const struct pl& pl);
// The address part of a socket address; empty when unset.
std::string host_text(const struct sa* sa);
// The system's text for an errno value; empty for 0.
std::string errno_text(int err);

}  // namespace sipstack
