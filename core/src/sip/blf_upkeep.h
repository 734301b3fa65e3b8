#pragma once
// The engine's busy lamps as the contact commands reach them. The SIP engine
// installs its own implementation when its state is created; until then (and
// in hosts without an engine) every call fails with "engine not initialized",
// exactly as the engine answers before it exists, so the contact commands log
// the same warnings either way.

#include <memory>
#include <string>

#include "common/result.h"

namespace sip {

class BlfSubscriptions {
public:
    virtual ~BlfSubscriptions() = default;

    // Subscribes the extension's presence on the account, starting the SIP
    // stack when it is not running. The implementation checks the extension
    // where it builds the lamp URI, since these callers pass stored contact
    // fields unchecked. A failure carries the engine error's display text.
    virtual orl::Status subscribe_blf(const std::string& account_id, const std::string& extension) = 0;

    // Drops the extension's subscription; never starts the stack.
    virtual orl::Status unsubscribe_blf(const std::string& extension) = 0;
};

// The installed implementation, or the one that answers "engine not
// initialized". Callers keep the returned pointer for the length of one
// command, so an installation meanwhile never pulls it from under them.
std::shared_ptr<BlfSubscriptions> blf_subscriptions();

// Installs the engine's implementation; null puts the default back.
void install_blf_subscriptions(std::shared_ptr<BlfSubscriptions> lamps);

}  // namespace sip
