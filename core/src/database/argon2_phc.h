#pragma once
// Argon2id hashing of short secrets (the app-lock PIN, the provisioning
// administrator password) into PHC strings, and their verification.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace database {

// The parameters every new hash is made with.
inline constexpr unsigned kArgon2MemoryKiB = 19456;
inline constexpr unsigned kArgon2Passes = 2;
inline constexpr unsigned kArgon2Parallelism = 1;
inline constexpr std::size_t kArgon2SaltBytes = 16;
inline constexpr std::size_t kArgon2HashBytes = 32;

// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>" over the UTF-8 bytes of
// `secret`, with a fresh random salt. Fails with "argon2 hash: {}".
orl::Result<std::string> hash_argon2id_phc(std::string_view secret);

// Whether `secret` hashes to the hash that `phc` holds, with the algorithm,
// version, parameters, salt and length `phc` names. Fails only when `phc`
// is not a PHC string at all, with the parser's text; a string that parses
// but names something we cannot compute (another algorithm, absurd costs)
// is a mismatch.
orl::Result<bool> verify_argon2id_phc(std::string_view secret, std::string_view phc);

struct Argon2Costs {
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t parallelism = 0;
};

// The costs of a PHC string of an Argon2 variant and version we compute,
// with a salt and a hash; none for any other text. Callers that verify
// strings from outside hold these to their own bounds first.
std::optional<Argon2Costs> argon2_phc_costs(std::string_view phc);

}  // namespace database
