#pragma once
// "mod-bye-fix": a BYE that no dialog of the stack took still ends the call
// with its Call-ID, but only when it comes from that call's signalling peer
// (same address, port and transport): knowing a Call-ID is not enough to end
// someone's call.

#include "common/result.h"
#include "sip/engine.h"
#include "sip/stack/stack.h"

namespace sip {

// Never takes the request: the stack's own handling of it goes on.
bool on_bye_fix_rx_request(Engine& engine, const sipstack::SipMessage& request);

orl::Status register_bye_fix_module(Engine& engine);

}  // namespace sip
