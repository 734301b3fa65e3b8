#include "sip/utf8.h"

#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

namespace sip {
std::size_t utf8_sequence_length(std::string_view s, std::size_t at) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > s.size()) return 0;
    if (b(at + 1) < low || b(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (b(at + i) < 0x80 || b(at + i) > 0xBF) return 0;
    return length;
}

namespace {

// The same sequences the JSON writer accepts. A traced message is ASCII
// nearly all through: its runs are passed eight bytes at a time.
bool is_valid_utf8(std::string_view bytes) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    for (std::size_t at = 0; at < bytes.size();) {
        std::uint64_t word = 0;
        while (at + sizeof word <= bytes.size()) {
            std::memcpy(&word, bytes.data() + at, sizeof word);
            if (word & kHighBits) break;
            at += sizeof word;
        }
        if (at == bytes.size()) break;
        const std::size_t length = utf8_sequence_length(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    // Nearly every text is valid already; it is then returned as it is.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    // The JSON writer already knows how to replace invalid sequences.
    const std::string quoted =
        nlohmann::json(std::string(bytes)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace sip
