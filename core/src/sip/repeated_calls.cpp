#include "sip/repeated_calls.h"

namespace sip {
namespace {

// Sources remembered before the ones gone quiet are let go.
constexpr std::size_t kPruneAt = 1024;

}  // namespace

RepeatedCalls::RepeatedCalls(std::chrono::seconds window)
    : window_(window.count()) {}

bool RepeatedCalls::first_in_window(const std::string& source, std::int64_t now) {
    std::lock_guard lock(mutex_);
    if (last_.size() >= kPruneAt) std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= window_; });
    auto [it, fresh] = last_.try_emplace(source, now);
    if (fresh) return true;
    const bool first = now - it->second >= window_;
    it->second = now;
    return first;
}

std::string repeat_source(const std::string& peer_host, bool from_account_pbx, const std::string& number) {
    return from_account_pbx || peer_host.empty() ? peer_host + " " + number : peer_host;
}

}  // namespace sip
