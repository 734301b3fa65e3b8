#include "sip/repeated_calls.h"

#include <iterator>

namespace sip {
namespace {

// Numbers one address other than the PBX may call with at once before its
// calls count as one source.
constexpr std::size_t kNumbersPerAddress = 3;
// Addresses remembered before the ones gone quiet are let go.
constexpr std::size_t kPruneAt = 256;
// Addresses other than the PBX's whose calls count on their own in a window;
// the calls of any further ones are one source together.
constexpr std::size_t kStrangerAddresses = 5;
// The one source that the calls from those further addresses are; no
// address or number is empty.
const std::string kCrowd;

}  // namespace

RepeatedCalls::RepeatedCalls(std::chrono::seconds window)
    : window_(window.count()) {}

bool RepeatedCalls::first_in_window(const std::string& peer_host, const std::string& number, bool from_account_pbx,
                                    std::int64_t now) {
    std::lock_guard lock(mutex_);
    const auto quiet = [&](std::int64_t when) { return now - when >= window_; };
    if (last_.size() >= kPruneAt) {
        for (auto& [host, numbers] : last_) std::erase_if(numbers, [&](const auto& e) { return quiet(e.second); });
        std::erase_if(last_, [](const auto& e) { return e.second.empty(); });
    }
    const bool stranger = !from_account_pbx && !peer_host.empty();
    if (stranger) {
        std::erase_if(strangers_, [&](const auto& e) { return quiet(e.second); });
        if (!strangers_.count(peer_host) && strangers_.size() >= kStrangerAddresses) {
            auto& crowd = last_[kCrowd];
            std::erase_if(crowd, [&](const auto& e) { return quiet(e.second); });
            const bool seen = !crowd.empty();
            crowd[kCrowd] = now;
            return !seen;
        }
        strangers_[peer_host] = now;
    }
    auto& numbers = last_[peer_host];
    std::erase_if(numbers, [&](const auto& e) { return quiet(e.second); });
    const bool seen = numbers.count(number) > 0;
    const bool crowded = stranger && numbers.size() >= kNumbersPerAddress;
    numbers[number] = now;
    return !seen && !crowded;
}

}  // namespace sip
