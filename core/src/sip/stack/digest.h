#pragma once
// The digest answer to a SIP authentication challenge (RFC 2617 / 3261 with
// MD5), from a plain password or from a stored HA1 value. libre's own digest
// code knows only plain passwords, so the registration client uses this one.

#include <string>

namespace sipstack {

struct DigestChallenge {
    std::string realm;
    std::string nonce;
    std::string opaque;
    std::string algorithm;
    std::string qop;  // the offered list, e.g. "auth,auth-int"
    bool stale = false;
};

struct DigestInput {
    std::string username;
    std::string password;      // plain password, or the HA1 in hex
    bool password_is_ha1 = false;
    std::string method;
    std::string uri;
    std::string cnonce;        // used when the challenge offers qop=auth
    unsigned nonce_count = 1;
};

std::string md5_hex(const std::string& text);

// The header value, starting with "Digest ".
std::string digest_authorization(const DigestChallenge& challenge, const DigestInput& input);

}  // namespace sipstack
