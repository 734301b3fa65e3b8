#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sip/redaction.h"

namespace {

using sip::redact_auth_headers;

struct Case {
    std::string text;
    std::string expected;
};

TEST(Redaction, MatchingLines) {
    const std::vector<Case> cases = {
        {"proxy-authorization: Digest username=\"a\", response=\"f00\"\r\n",
         "Proxy-Authorization: [REDACTED]\r\n"},
        {"Authorization: Digest response=\"x\"\r\n", "Authorization: [REDACTED]\r\n"},
        {"AUTHORIZATION:Digest x", "Authorization: [REDACTED]"},
        {"www-authenticate: Digest realm=\"r\", nonce=\"n\"\n", "WWW-Authenticate: [REDACTED]\n"},
        {"Proxy-Authenticate: Digest nonce=\"n\"\n", "Proxy-Authenticate: [REDACTED]\n"},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n",
         "a=crypto: [REDACTED]\r\n"},
        {"A=CRYPTO:1 x\n", "a=crypto: [REDACTED]\n"},
        {"Authorization:\n", "Authorization: [REDACTED]\n"},
        // Leading white space, ASCII and Unicode, stays in front.
        {"   Authorization: Digest x\r\n", "   Authorization: [REDACTED]\r\n"},
        // A carriage return that ends no line is no line end.
        {"Authorization: x\r", "Authorization: [REDACTED]"},
        {"\t\v\f\rAuthorization: x\n", "\t\v\f\rAuthorization: [REDACTED]\n"},
        {"\xC2\xA0\xE2\x80\x8A\xE3\x80\x80" "Authorization: x",
         "\xC2\xA0\xE2\x80\x8A\xE3\x80\x80" "Authorization: [REDACTED]"},
        {"\xC2\x85\xE1\x9A\x80\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F" "a=crypto:1 k\n",
         "\xC2\x85\xE1\x9A\x80\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F"
         "a=crypto: [REDACTED]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redact_auth_headers(c.text), c.expected);
    }
}

TEST(Redaction, OtherLinesAreCopiedByteForByte) {
    const std::vector<std::string> unchanged = {
        "",
        "\n",
        "\r\n\r\n",
        "Authorization : Digest x\r\n",
        "X-Note: Authorization: Digest x\r\n",
        "Authorizatio",
        "Authorization",
        "a=crypt:1 x\n",
        "a=cryptography\n",
        "From: \"J\xC3\xB6rg M\xC3\xBCller\" <sip:1000@pbx>;tag=1\r\n",
        // Two-byte characters where a prefix's colon or letters would be.
        "Authorizatio\xC3\xA9: x\n",
        "WWW-Authentica\xC3\xA9\xC3\xA9\n",
        "\xC3\x81uthorization: x\n",
        // Not white space: a zero-width space and a lone lead byte.
        "\xE2\x80\x8B" "Authorization: x\n",
        "\xC2" "Authorization: x\n",
        "\xE2\x80" "Authorization: x",
        "\x1C" "Authorization: x\n",
    };
    for (const auto& text : unchanged) {
        SCOPED_TRACE(text);
        EXPECT_EQ(redact_auth_headers(text), text);
    }
}

TEST(Redaction, SrtpInviteKeepsOnlyNonSecretLines) {
    const std::string invite =
        "INVITE sip:2000@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
        "Proxy-Authorization: Digest username=\"1000\", response=\"6629fae49393a05397450978507c4ef1\"\r\n"
        "Content-Type: application/sdp\r\n"
        "\r\n"
        "v=0\r\n"
        "m=audio 4000 RTP/SAVP 0\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n"
        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj\r\n"
        "a=rtpmap:0 PCMU/8000\r\n";
    const std::string expected =
        "INVITE sip:2000@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
        "Proxy-Authorization: [REDACTED]\r\n"
        "Content-Type: application/sdp\r\n"
        "\r\n"
        "v=0\r\n"
        "m=audio 4000 RTP/SAVP 0\r\n"
        "a=crypto: [REDACTED]\r\n"
        "a=crypto: [REDACTED]\r\n"
        "a=rtpmap:0 PCMU/8000\r\n";
    EXPECT_EQ(redact_auth_headers(invite), expected);

    // A last line without a line feed gets none added.
    EXPECT_EQ(redact_auth_headers("v=0\na=crypto:1 k"), "v=0\na=crypto: [REDACTED]");
}

}  // namespace
