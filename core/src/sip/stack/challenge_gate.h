#pragma once
// Whether the account's credentials may answer a challenge: only when the
// challenged request really went to one of the account's PBX addresses
// (where the transport sent it, as the trace saw it leave) and, once the
// registrar has challenged a REGISTER, the realm is one it used there.
// Decided again for every challenge, so that a redirect, a moved remote
// target or a refreshed subscription never carries a digest elsewhere.
//
// The transport tells of each message before libre handles it: what was
// sent is kept by its request (Call-ID, CSeq), and a challenge that arrived
// is "in hand" while libre asks for the credentials to answer it. Loop
// thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sip/stack/pbx_addresses.h"

namespace sipstack {

struct RequestKey {
    std::string call_id;
    std::uint32_t cseq = 0;
    std::string method;
    auto operator<=>(const RequestKey&) const = default;
};

class ChallengeGate {
public:
    using LogLine = std::function<void(const std::string& text)>;

    explicit ChallengeGate(LogLine log = {});

    PbxAddresses& pbx() { return pbx_; }
    const PbxAddresses& pbx() const { return pbx_; }

    // A request left for `destination` (each retransmission too).
    void request_sent(RequestKey key, const PeerAddress& destination);
    // A message arrived: a 401/407 (its request's key) or anything else (none).
    void message_arrived(std::optional<RequestKey> challenge);
    std::optional<PeerAddress> destination_of(const RequestKey& key) const;

    // The challenge in hand, for libre's credential handler.
    bool may_answer(int acc_id, std::string_view realm);
    // A challenge the engine answers itself, with the response in hand.
    bool may_answer(int acc_id, const RequestKey& key, std::string_view realm);

private:
    bool decide(int acc_id, const RequestKey& key, std::string_view realm);
    void refused(const RequestKey& key, const std::string& why);

    PbxAddresses pbx_;
    LogLine log_;
    std::map<RequestKey, PeerAddress> sent_;
    std::deque<RequestKey> sent_order_;
    std::optional<RequestKey> in_hand_;
    std::set<std::string> logged_;
    std::deque<std::string> logged_order_;
};

}  // namespace sipstack
