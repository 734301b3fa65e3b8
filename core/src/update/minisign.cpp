#include "update/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace update {
namespace {

constexpr std::size_t kKeyIdBytes = 8;

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t size = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(size);
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct PublicKey {
    std::array<unsigned char, kKeyIdBytes> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

orl::Result<PublicKey> read_public_key(std::string_view base64) {
    auto file = decode_base64(base64);
    if (!file) return orl::make_error("the public key is not base64");
    const std::string text(file->begin(), file->end());
    const auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return orl::make_error("malformed public key");
    auto raw = decode_base64(lines[1]);
    if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return orl::make_error("malformed public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, kKeyIdBytes);
    std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdBytes, key.key.size());
    return key;
}

struct Signature {
    bool prehashed = false;
    std::array<unsigned char, kKeyIdBytes> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

orl::Result<Signature> read_signature(std::string_view base64) {
    auto file = decode_base64(base64);
    if (!file) return orl::make_error("the signature is not base64");
    const std::string text(file->begin(), file->end());
    const auto lines = lines_of(text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
        return orl::make_error("malformed signature");
    auto raw = decode_base64(lines[1]);
    if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return orl::make_error("malformed signature");
    Signature signature;
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D') signature.prehashed = true;
    else if (!((*raw)[0] == 'E' && (*raw)[1] == 'd')) return orl::make_error("unknown signature algorithm");
    std::memcpy(signature.key_id.data(), raw->data() + 2, kKeyIdBytes);
    std::memcpy(signature.signature.data(), raw->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return orl::make_error("malformed signature");
    std::memcpy(signature.global_signature.data(), global->data(), crypto_sign_BYTES);
    return signature;
}

// The legacy form signs the file's bytes, the prehashed form their BLAKE2b-512.
orl::Result<std::vector<unsigned char>> signed_message(const std::filesystem::path& path, bool prehashed,
                                                       std::uint64_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return orl::make_error(std::strerror(errno));
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> whole;
    std::array<unsigned char, 65536> buffer{};
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return orl::make_error(std::strerror(error));
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        if (total > max_bytes) {
            ::close(fd);
            return orl::make_error("package too large");
        }
        if (prehashed) crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(got));
        else whole.insert(whole.end(), buffer.begin(), buffer.begin() + got);
    }
    ::close(fd);
    if (!prehashed) return whole;
    std::vector<unsigned char> digest(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

orl::Status check(const std::filesystem::path& path, std::string_view signature_base64,
                  std::string_view public_key_base64, std::uint64_t max_bytes) {
    if (sodium_init() < 0) return orl::make_error("libsodium could not start");
    if (public_key_base64.empty()) return orl::make_error("no public key is configured");
    auto key = read_public_key(public_key_base64);
    if (!key) return key.error();
    auto signature = read_signature(signature_base64);
    if (!signature) return signature.error();
    if (sodium_memcmp(key->key_id.data(), signature->key_id.data(), kKeyIdBytes) != 0)
        return orl::make_error("the package was signed with another key");
    auto message = signed_message(path, signature->prehashed, max_bytes);
    if (!message) return message.error();
    if (crypto_sign_verify_detached(signature->signature.data(), message->data(), message->size(),
                                    key->key.data()) != 0)
        return orl::make_error("the signature does not match the package");
    std::vector<unsigned char> global(signature->signature.begin(), signature->signature.end());
    global.insert(global.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
    if (crypto_sign_verify_detached(signature->global_signature.data(), global.data(), global.size(),
                                    key->key.data()) != 0)
        return orl::make_error("the trusted comment's signature does not match");
    return {};
}

}  // namespace

orl::Status verify_minisign(const std::filesystem::path& path, std::string_view signature_base64,
                            std::string_view public_key_base64, std::uint64_t max_bytes) {
    if (auto verified = check(path, signature_base64, public_key_base64, max_bytes); !verified)
        return orl::make_error(fmt::format("signature verification failed: {}", verified.message()));
    return {};
}

}  // namespace update
