#include "sip/media/sdes.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include <re.h>

namespace media {

namespace {

constexpr std::string_view kInline = "inline:";

std::string_view next_word(std::string_view& text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return word;
}

std::optional<SrtpSuite> suite_named(std::string_view name) {
    for (SrtpSuite s : {SrtpSuite::AesCm128HmacSha1_80, SrtpSuite::AesCm128HmacSha1_32})
        if (name == sdes_suite_name(s)) return s;
    return std::nullopt;
}

}  // namespace

const char* sdes_suite_name(SrtpSuite suite) {
    switch (suite) {
        case SrtpSuite::AesCm128HmacSha1_80: return "AES_CM_128_HMAC_SHA1_80";
        case SrtpSuite::AesCm128HmacSha1_32: return "AES_CM_128_HMAC_SHA1_32";
    }
    return "";
}

std::optional<SdesCrypto> parse_sdes_crypto(std::string_view value) {
    SdesCrypto out;
    const std::string_view tag = next_word(value);
    if (tag.empty() || tag.size() > 9) return std::nullopt;
    for (char c : tag) {
        if (c < '0' || c > '9') return std::nullopt;
        out.tag = out.tag * 10 + static_cast<unsigned>(c - '0');
    }
    const auto suite = suite_named(next_word(value));
    if (!suite) return std::nullopt;
    out.suite = *suite;

    std::string_view key_params = next_word(value);
    if (!next_word(value).empty()) return std::nullopt;  // session parameters
    if (key_params.find(';') != std::string_view::npos) return std::nullopt;
    if (!key_params.starts_with(kInline)) return std::nullopt;
    key_params.remove_prefix(kInline.size());
    // An optional lifetime may follow the key; a key index may not.
    std::string_view key = key_params.substr(0, key_params.find('|'));
    if (key.size() < key_params.size()) {
        std::string_view rest = key_params.substr(key.size() + 1);
        const std::string_view lifetime = rest.substr(0, rest.find('|'));
        if (lifetime.size() < rest.size() || lifetime.find(':') != std::string_view::npos) return std::nullopt;
    }
    if (key.size() != 40) return std::nullopt;
    std::uint8_t bytes[kSdesKeyBytes + 3];
    std::size_t len = sizeof bytes;
    if (base64_decode(key.data(), key.size(), bytes, &len) != 0 || len != kSdesKeyBytes) return std::nullopt;
    std::copy_n(bytes, kSdesKeyBytes, out.key.begin());
    return out;
}

std::string format_sdes_crypto(const SdesCrypto& crypto) {
    char key[64];
    std::size_t len = sizeof key;
    if (base64_encode(crypto.key.data(), crypto.key.size(), key, &len) != 0) return {};
    return std::to_string(crypto.tag) + " " + sdes_suite_name(crypto.suite) + " " + std::string(kInline) +
           std::string(key, len);
}

bool fresh_sdes_key(SdesCrypto& crypto) {
    std::size_t filled = 0;
    while (filled < crypto.key.size()) {
        const ssize_t n = ::getrandom(crypto.key.data() + filled, crypto.key.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace media
