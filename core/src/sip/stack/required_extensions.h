#pragma once
// The option tags a request requires (its Require headers) that this user
// agent does not support: such a request is refused with 420 Bad Extension,
// naming them in an Unsupported header (RFC 3261 §8.2.2.3), instead of
// being handled as if the peer had not asked.

#include <string>
#include <vector>

struct sip_msg;

namespace sipstack {

// The extensions we implement: a new call may replace one of ours.
inline constexpr const char* kSupportedOptionTags[] = {"replaces"};

// The unsupported tags in the order the request names them, each once;
// tags compare without regard to case. ACK and CANCEL require nothing.
std::vector<std::string> unsupported_requirements(const struct sip_msg* msg);

}  // namespace sipstack
