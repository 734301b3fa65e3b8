/*
 * Turns bytes from the kernel's random source into the text of version-4 UUIDs. Both public
 * functions fill their whole buffer first and then format it sixteen bytes at a time, so no
 * identifier is built from a partly filled one.
 */
#include "common/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "common/fatal_stop.h"

namespace orl {
namespace {

void fill_random(std::uint8_t* out, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        // A call may deliver fewer bytes than asked, so each round requests only the rest and
        // writes behind what is already there.
        const ssize_t got = ::getrandom(out + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without the system's random source no identifier can be trusted
            // to be unique; going on with a weak one would merge records.
            fatal_stop("random source unavailable");
        }
        filled += static_cast<std::size_t>(got);
    }
}

// Changes the sixteen bytes in place: 0xff becomes 0x4f at index 6 and 0xbf at index 8.
std::string format_uuid_v4(std::uint8_t* bytes) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes.data(), bytes.size());
    return format_uuid_v4(bytes.data());
}

std::vector<std::string> new_uuids_v4(std::size_t count) {
    // A count of zero yields an empty list.
    std::vector<std::uint8_t> bytes(count * 16);
    fill_random(bytes.data(), bytes.size());
    std::vector<std::string> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) ids.push_back(format_uuid_v4(bytes.data() + i * 16));
    return ids;
}

}  // namespace orl
