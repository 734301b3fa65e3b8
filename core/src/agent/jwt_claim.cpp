#include "agent/jwt_claim.h"

#include <cstdint>
#include <variant>

#include "common/strict_json.h"

namespace agent {
namespace {

int sextet(char c, bool url_safe) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url_safe ? '-' : '+')) return 62;
    if (c == (url_safe ? '_' : '/')) return 63;
    return -1;
}

}  // namespace

std::optional<std::string> decode_base64_unpadded(std::string_view text, bool url_safe) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const int value = sextet(c, url_safe);
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    // What is left over carries no data and must be zero.
    if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
    return out;
}

std::optional<std::string> jwt_claim(std::string_view token, std::string_view name) {
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view payload = token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));

    auto decoded = decode_base64_unpadded(payload, true);
    if (!decoded) decoded = decode_base64_unpadded(payload, false);
    if (!decoded) return std::nullopt;

    auto read = orl::read_json_reply(*decoded, orl::RepeatedKeys::KeepLast);
    const auto* value = std::get_if<nlohmann::json>(&read);
    if (!value || !value->is_object()) return std::nullopt;
    const auto it = value->find(std::string(name));
    if (it == value->end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

}  // namespace agent
