#include "sip/stack/challenge_gate.h"

#include <fmt/format.h>

namespace sipstack {
namespace {

// Far more requests than stay unanswered at once; the oldest go first.
constexpr std::size_t kMaxSentRequests = 1024;
constexpr std::size_t kMaxLoggedCalls = 256;

}  // namespace

ChallengeGate::ChallengeGate(LogLine log)
    : log_(std::move(log)) {}

void ChallengeGate::request_sent(RequestKey key, const PeerAddress& destination) {
    auto [it, fresh] = sent_.insert_or_assign(key, destination);
    if (!fresh) return;
    sent_order_.push_back(std::move(key));
    while (sent_order_.size() > kMaxSentRequests) {
        sent_.erase(sent_order_.front());
        sent_order_.pop_front();
    }
}

void ChallengeGate::message_arrived(std::optional<RequestKey> challenge) { in_hand_ = std::move(challenge); }

std::optional<PeerAddress> ChallengeGate::destination_of(const RequestKey& key) const {
    auto it = sent_.find(key);
    if (it == sent_.end()) return std::nullopt;
    return it->second;
}

bool ChallengeGate::may_answer(int acc_id, std::string_view realm) {
    if (!in_hand_) return false;
    return decide(acc_id, *in_hand_, realm);
}

bool ChallengeGate::may_answer(int acc_id, const RequestKey& key, std::string_view realm) {
    return decide(acc_id, key, realm);
}

bool ChallengeGate::decide(int acc_id, const RequestKey& key, std::string_view realm) {
    const std::optional<PeerAddress> destination = destination_of(key);
    if (!destination) {
        refused(key, "where it went is not known");
        return false;
    }
    if (!pbx_.is_pbx(acc_id, *destination)) {
        refused(key, fmt::format("it went to {}, which is not the account's PBX", address_text(*destination)));
        return false;
    }
    if (!pbx_.realm_allowed(acc_id, realm)) {
        refused(key, fmt::format("the realm \"{}\" is not one the account's registrar challenged with", realm));
        return false;
    }
    return true;
}

// Once a call: a peer that challenges every retransmission or request of
// the dialog would otherwise fill the log.
void ChallengeGate::refused(const RequestKey& key, const std::string& why) {
    if (!logged_.insert(key.call_id).second) return;
    logged_order_.push_back(key.call_id);
    while (logged_order_.size() > kMaxLoggedCalls) {
        logged_.erase(logged_order_.front());
        logged_order_.pop_front();
    }
    if (log_) log_(fmt::format("call {}: challenge to {} not answered: {}", key.call_id, key.method, why));
}

}  // namespace sipstack
