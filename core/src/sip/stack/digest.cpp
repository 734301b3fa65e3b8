/*
 * Computes MD5 digest answers to a challenge and formats them as a header value.
 * digest_authorization hashes the credentials and the request apart, joins both with the nonce in
 * a third hash, and writes the values it hashed into the header. No state is kept, so the caller
 * must raise the nonce count when it reuses a nonce.
 */
#include "sip/stack/digest.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

#include <cctype>
#include <cstdint>

#include <fmt/format.h>

namespace sipstack {

std::string md5_hex(const std::string& text) {
    std::uint8_t digest[MD5_SIZE];
    md5(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), digest);
    std::string hex;
    hex.reserve(2 * MD5_SIZE);
    for (std::uint8_t b : digest) hex += fmt::format("{:02x}", b);
    return hex;
}

namespace {

bool offers_auth_qop(const std::string& qop) {
    // A comma-separated list; "auth" must be one of its tokens.
    std::size_t pos = 0;
    // The inclusive bound gives an empty list one pass, with an empty token that matches nothing.
    while (pos <= qop.size()) {
        std::size_t end = qop.find(',', pos);
        if (end == std::string::npos) end = qop.size();
        std::string token = qop.substr(pos, end - pos);
        while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front()))) token.erase(0, 1);
        while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
        // Whole tokens are compared, so a list of "auth-int" alone does not count as "auth".
        if (token == "auth") return true;
        pos = end + 1;
    }
    return false;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string digest_authorization(const DigestChallenge& c, const DigestInput& in) {
    // The hex text itself is hashed again below, so a stored HA1 in upper case would give a
    // different response.
    const std::string ha1 = in.password_is_ha1 ? lower(in.password)
                                               : md5_hex(in.username + ":" + c.realm + ":" + in.password);
    const std::string ha2 = md5_hex(in.method + ":" + in.uri);
    const bool use_qop = offers_auth_qop(c.qop);
    // Eight hex digits, so a count of 10 becomes "0000000a"; the hash and the header must carry
    // the same text.
    const std::string nc = fmt::format("{:08x}", in.nonce_count);
    const std::string response = use_qop
        ? md5_hex(ha1 + ":" + c.nonce + ":" + nc + ":" + in.cnonce + ":auth:" + ha2)
        : md5_hex(ha1 + ":" + c.nonce + ":" + ha2);

    std::string header = fmt::format("Digest username=\"{}\", realm=\"{}\", nonce=\"{}\", uri=\"{}\", response=\"{}\"",
                                     in.username, c.realm, c.nonce, in.uri, response);
    if (!c.algorithm.empty()) header += fmt::format(", algorithm={}", c.algorithm);
    if (!c.opaque.empty()) header += fmt::format(", opaque=\"{}\"", c.opaque);
    if (use_qop) header += fmt::format(", qop=auth, nc={}, cnonce=\"{}\"", nc, in.cnonce);
    return header;
}

}  // namespace sipstack
