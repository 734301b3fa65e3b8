#pragma once
// What the message-waiting and presence subscriptions share: a SUBSCRIBE
// sent from one of our accounts, whose challenges only the account's PBX
// gets an answer to, and the delay before a subscription that ended is
// asked again. Used on the stack's loop thread only.

#include <cstdint>
#include <string>

#include "sip/stack/libre_presence.h"

struct sipsub;
struct sipevent_sock;
struct sipevent_substate;
struct sip_msg;

namespace sipstack {

struct SubscriptionRequest {
    const char* event = nullptr;
    std::uint32_t expires = 0;
    // The Accept header line, CRLF included, naming the bodies we read.
    const char* accept_header = "";
    void (*on_notify)(struct sip* sip, const struct sip_msg* msg, void* arg) = nullptr;
    void (*on_closed)(int err, const struct sip_msg* msg, const struct sipevent_substate* substate,
                      void* arg) = nullptr;
    void* arg = nullptr;
};

// Subscribes `*sub` to `target` from `account`; an errno value when it
// cannot. The subscriber keeps its own copy of the account, since it
// outlives its owner while its un-SUBSCRIBE is answered (and challenged).
int subscribe_from_account(struct sipsub** sub, struct sipevent_sock* sock, const std::string& target,
                           const PresenceAccount& account, const SubscriptionRequest& request);

// The notifier's Retry-After when it gave one, else `otherwise`.
std::uint64_t resubscribe_delay_ms(const struct sipevent_substate* substate, std::uint64_t otherwise);

}  // namespace sipstack
