#pragma once
// What an incoming INVITE's headers ask of its answer: intercom and paging
// set Call-Info's answer-after, Alert-Info's info=alert-autoanswer (or
// info=intercom) or Answer-Mode: Auto (RFC 5373). Read without libre, which
// knows none of their parameters; whether the ask is heeded is the
// engine's business.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sipstack {

// The raw values of each header, one entry a header line (a line may
// still hold several comma-separated values).
struct AnswerHeaders {
    std::vector<std::string> call_info;
    std::vector<std::string> alert_info;
    std::vector<std::string> answer_mode;
};

// The most header lines of each kind, and values of one header, that are read.
inline constexpr std::size_t kMaxAnswerHeaderValues = 16;
// A longer answer-after is no ask to answer: the call rings.
inline constexpr std::uint32_t kLongestAnswerAfterSecs = 3600;

// The seconds to wait before answering: the first answer-after a Call-Info
// value gives, else 0 when Alert-Info or Answer-Mode asks; none when no
// header asks. Parameter names and the values compared are case-insensitive
// and may be quoted.
std::optional<std::uint32_t> requested_answer_delay(const AnswerHeaders& headers);

}  // namespace sipstack
