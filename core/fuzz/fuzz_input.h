#pragma once
// What every fuzz target reads its bytes with: one input split into the
// few pieces a parser takes (a content type and a body, a signature and a
// file), and a choice taken from a byte, so that the fuzzer mutates all of
// them at once and a seed file stays a plain readable text.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzzing {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    // The text up to the next `separator` (which is used up), or all that
    // is left when there is none.
    std::string_view piece(std::string_view separator = "\n---\n") {
        const std::size_t at = rest_.find(separator);
        std::string_view out = rest_.substr(0, at);
        rest_ = at == std::string_view::npos ? std::string_view{} : rest_.substr(at + separator.size());
        return out;
    }

    // One of `count` choices from the first byte (used up); 0 when empty.
    std::size_t choice(std::size_t count) {
        if (rest_.empty() || count == 0) return 0;
        const auto c = static_cast<unsigned char>(rest_.front());
        rest_.remove_prefix(1);
        return c % count;
    }

    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

}  // namespace fuzzing
