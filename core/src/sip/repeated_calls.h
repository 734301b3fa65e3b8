#pragma once
// Calls that come again and again from one source within a short time (a
// scanner's sweep, an INVITE+CANCEL flood): the first is written and
// announced, the ones that follow it closely collapse into it. A source is
// the caller's address and number; an address other than an account's PBX
// that calls with many numbers at once counts as one source beyond a few,
// and so do many addresses calling at once (a sweep from a whole network,
// or from spoofed UDP sources): past a few new ones in the window, the
// calls from further addresses are one source together.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace sip {

class RepeatedCalls {
public:
    explicit RepeatedCalls(std::chrono::seconds window = std::chrono::seconds(30));

    // True when the call is the first from its source in the window before
    // `now` (seconds since 1970). The call counts either way, so that a
    // steady stream stays one. `from_account_pbx`: the PBX brings every
    // caller's calls, so its numbers are never lumped together.
    bool first_in_window(const std::string& peer_host, const std::string& number, bool from_account_pbx,
                         std::int64_t now);

private:
    const std::int64_t window_;
    std::mutex mutex_;
    // By address, then by number: when each last called.
    std::map<std::string, std::map<std::string, std::int64_t>> last_;
    // The addresses other than the PBX's with calls of their own in the
    // window: when each last called.
    std::map<std::string, std::int64_t> strangers_;
};

}  // namespace sip
