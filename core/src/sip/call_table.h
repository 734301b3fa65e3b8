#pragma once
// The calls the engine knows, each under the callId the engine gave it, and
// the stack's id of each call once the stack has one. The stack recycles its
// small ids; a record lets go of its id as it leaves, so the id names the
// next call only once that call is added or placed.
//
// The table's lock is its own and is taken for map work only: records leave
// as copies, or are changed by a function run under the lock, which must not
// call out (no stack call, event, store access or other engine lock).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sip {

// One call the engine knows, from the moment it is placed or arrives until
// its end is handled.
struct CallRecord {
    std::string direction;  // "outbound" or "inbound"
    std::string remote_number;
    std::optional<std::string> remote_name;
    std::optional<std::string> account_id;
    std::int32_t stack_call_id = -1;  // -1 while the stack is still placing the call
    // The bridge slot of its media as last reported, or -1: read by the level
    // poller without a hop to the SIP thread.
    int bridge_port = -1;
    std::string started_at;
    std::optional<std::string> answered_at;
    std::optional<std::string> sip_call_id;
    std::vector<std::string> conference_peers;
    std::optional<std::int32_t> local_recorder_id;
    std::optional<std::int32_t> remote_recorder_id;
    std::optional<std::string> local_leg_path;
    std::optional<std::string> remote_leg_path;
    std::optional<std::string> recording_path;
    // The user ended it: an unanswered outgoing call's end is then no failure to report.
    bool hung_up_here = false;
    // Where an incoming call came from, as repeats are counted.
    std::string peer_host;
    bool from_account_pbx = false;
    // False for a call refused on arrival and for one whose row was written
    // at shutdown: its end is announced and nothing more.
    bool writes_history = true;
};

class CallTable {
public:
    CallTable() = default;
    CallTable(const CallTable&) = delete;
    CallTable& operator=(const CallTable&) = delete;

    // Adds the record under `call_id`. A record naming a stack call that
    // another record holds already is not added: that record's callId comes
    // back instead.
    std::string add(const std::string& call_id, CallRecord record);

    // The stack's id for a call the engine placed; nothing when the record
    // is gone (the call ended first) or has its stack id already, or when
    // the id is another record's.
    void bind(const std::string& call_id, std::int32_t stack_id);

    // The call a report of the stack is about: the record holding the
    // stack's id, else the record the call was placed under (`placed_as`,
    // the callId the stack was given), which the id then names.
    std::optional<std::string> resolve(std::int32_t stack_id, const std::string& placed_as);

    std::optional<std::string> call_id_of(std::int32_t stack_id) const;
    // None without a record, or while the stack is still placing the call.
    std::optional<std::int32_t> stack_id_of(const std::string& call_id) const;
    std::optional<CallRecord> find(const std::string& call_id) const;

    // Runs `change` on the record under the lock; false without a record.
    template <class Change>
    bool update(const std::string& call_id, Change&& change) {
        std::lock_guard lock(mutex_);
        auto it = calls_.find(call_id);
        if (it == calls_.end()) return false;
        change(it->second);
        return true;
    }

    // Takes the record out; the call leaves every other call's conference peers.
    std::optional<CallRecord> take(const std::string& call_id);
    // Takes the record out only while the stack has not taken the call up:
    // a placement the stack refused.
    void drop_unplaced(const std::string& call_id);
    void clear();

    // Each of the two calls still known gains the other as a conference
    // peer, once.
    void join_conference(const std::string& call_id_a, const std::string& call_id_b);

    // (callId, stack id) of each call the stack has.
    std::vector<std::pair<std::string, std::int32_t>> stack_calls() const;
    std::vector<std::string> call_ids() const;
    std::size_t size() const;

private:
    void release_stack_id(const std::string& call_id, std::int32_t stack_id);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, CallRecord> calls_;       // by callId
    std::unordered_map<std::int32_t, std::string> by_stack_;  // stack id -> callId
};

}  // namespace sip
