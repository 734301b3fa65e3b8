#pragma once
// minisign signatures (Ed25519) of update packages, checked with libsodium.
//
// A public key file is two lines, a comment and the base64 of "Ed", an
// 8-byte key id and the 32-byte key; the program holds the base64 text of
// the whole file. A signature file is four lines: a comment; the base64 of
// the algorithm ("Ed": the file itself is signed, "ED": its BLAKE2b-512
// digest), the key id and the 64-byte signature; "trusted comment: " and a
// text; the base64 of a signature over the first signature and that text.
// Every part must be present and verify: nothing is skipped.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace update {

// Checks the file at `path` against the signature text (the base64 of the
// signature file) and the public key text (the base64 of the key file).
// Reads the file only to hash it; nothing else looks at it before this
// passes. Fails with "signature verification failed: {}".
orl::Status verify_minisign(const std::filesystem::path& path, std::string_view signature_base64,
                            std::string_view public_key_base64, std::uint64_t max_bytes);

}  // namespace update
