#pragma once
// SDES key lines (RFC 4568 `a=crypto`) for SRTP: the suites we carry, a
// line read from the peer's SDP and our own written for ours.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace media {

enum class SrtpSuite { AesCm128HmacSha1_80, AesCm128HmacSha1_32 };

// Master key and salt of an AES_CM_128 suite: 16 + 14 bytes.
inline constexpr std::size_t kSdesKeyBytes = 30;

struct SdesCrypto {
    unsigned tag = 0;
    SrtpSuite suite = SrtpSuite::AesCm128HmacSha1_80;
    std::array<std::uint8_t, kSdesKeyBytes> key{};
};

const char* sdes_suite_name(SrtpSuite suite);

// The value of an `a=crypto` attribute (after "crypto:"), or nothing when its
// suite is not ours, its key is not a whole key and salt, or it needs what
// we cannot honour (several keys, a key index, session parameters).
std::optional<SdesCrypto> parse_sdes_crypto(std::string_view value);

// "<tag> <suite> inline:<key and salt in base64>"
std::string format_sdes_crypto(const SdesCrypto& crypto);

// A key and salt from the operating system's random source; false when it failed.
bool fresh_sdes_key(SdesCrypto& crypto);

}  // namespace media
