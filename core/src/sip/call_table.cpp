#include "sip/call_table.h"

#include <algorithm>

namespace sip {

std::string CallTable::add(const std::string& call_id, CallRecord record) {
    std::lock_guard lock(mutex_);
    const std::int32_t stack_id = record.stack_call_id;
    if (stack_id >= 0) {
        if (auto held = by_stack_.find(stack_id); held != by_stack_.end()) return held->second;
        by_stack_.emplace(stack_id, call_id);
    }
    calls_.insert_or_assign(call_id, std::move(record));
    return call_id;
}

void CallTable::bind(const std::string& call_id, std::int32_t stack_id) {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call_id);
    if (it == calls_.end() || it->second.stack_call_id >= 0 || stack_id < 0) return;
    if (!by_stack_.emplace(stack_id, call_id).second) return;
    it->second.stack_call_id = stack_id;
}

std::optional<std::string> CallTable::resolve(std::int32_t stack_id, const std::string& placed_as) {
    std::lock_guard lock(mutex_);
    if (auto held = by_stack_.find(stack_id); held != by_stack_.end()) return held->second;
    if (placed_as.empty() || stack_id < 0) return std::nullopt;
    auto it = calls_.find(placed_as);
    if (it == calls_.end() || it->second.stack_call_id >= 0) return std::nullopt;
    it->second.stack_call_id = stack_id;
    by_stack_.emplace(stack_id, placed_as);
    return placed_as;
}

std::optional<std::string> CallTable::call_id_of(std::int32_t stack_id) const {
    std::lock_guard lock(mutex_);
    auto held = by_stack_.find(stack_id);
    if (held == by_stack_.end()) return std::nullopt;
    return held->second;
}

std::optional<std::int32_t> CallTable::stack_id_of(const std::string& call_id) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call_id);
    if (it == calls_.end() || it->second.stack_call_id < 0) return std::nullopt;
    return it->second.stack_call_id;
}

std::optional<CallRecord> CallTable::find(const std::string& call_id) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call_id);
    if (it == calls_.end()) return std::nullopt;
    return it->second;
}

void CallTable::release_stack_id(const std::string& call_id, std::int32_t stack_id) {
    auto held = by_stack_.find(stack_id);
    if (held != by_stack_.end() && held->second == call_id) by_stack_.erase(held);
}

std::optional<CallRecord> CallTable::take(const std::string& call_id) {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call_id);
    if (it == calls_.end()) return std::nullopt;
    CallRecord record = std::move(it->second);
    calls_.erase(it);
    release_stack_id(call_id, record.stack_call_id);
    for (auto& [id, other] : calls_) std::erase(other.conference_peers, call_id);
    return record;
}

void CallTable::drop_unplaced(const std::string& call_id) {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call_id);
    if (it == calls_.end() || it->second.stack_call_id >= 0) return;
    calls_.erase(it);
}

void CallTable::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    by_stack_.clear();
}

void CallTable::join_conference(const std::string& call_id_a, const std::string& call_id_b) {
    std::lock_guard lock(mutex_);
    auto add_peer = [&](const std::string& owner, const std::string& peer) {
        auto it = calls_.find(owner);
        if (it == calls_.end()) return;
        auto& peers = it->second.conference_peers;
        if (std::find(peers.begin(), peers.end(), peer) == peers.end()) peers.push_back(peer);
    };
    add_peer(call_id_a, call_id_b);
    add_peer(call_id_b, call_id_a);
}

std::vector<std::pair<std::string, std::int32_t>> CallTable::stack_calls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::int32_t>> out;
    out.reserve(by_stack_.size());
    for (const auto& [stack_id, call_id] : by_stack_) out.emplace_back(call_id, stack_id);
    return out;
}

std::vector<std::string> CallTable::call_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(calls_.size());
    for (const auto& [call_id, record] : calls_) out.push_back(call_id);
    return out;
}

std::size_t CallTable::size() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

}  // namespace sip
