#pragma once
// Calls that come again and again from one source within a short time (a
// scanner's sweep, an INVITE+CANCEL flood): the first is written and
// announced, the ones that follow it closely collapse into it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sip {

class RepeatedCalls {
public:
    explicit RepeatedCalls(std::chrono::seconds window = std::chrono::seconds(60));

    // True when `source` had no call in the window before `now` (seconds
    // since 1970); the call counts either way, so a steady stream stays one.
    bool first_in_window(const std::string& source, std::int64_t now);

private:
    const std::int64_t window_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::int64_t> last_;
};

// The source of an incoming call as repeats are counted: a call from the
// account's PBX by its caller's number too, since the PBX brings every
// caller's calls; any other by its address alone, whatever number it claims
// (by its number when the address is not known).
std::string repeat_source(const std::string& peer_host, bool from_account_pbx, const std::string& number);

}  // namespace sip
