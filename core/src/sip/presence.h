#pragma once
// Busy lamps and our own presence in the engine: each lamp is a presence subscription of the
// stack kept by extension in lamp_ids, and every
// change of a lamp's state becomes sip:blf_update. The user's chosen status
// word becomes the account's online state, RPID activity and note.

#include <memory>
#include <string>
#include <string_view>

#include "sip/blf_upkeep.h"
#include "common/result.h"
#include "sip/engine.h"
#include "sip/stack/stack.h"

namespace sip {

struct PresenceStatus {
    bool online = true;
    sipstack::RpidActivity activity = sipstack::RpidActivity::Unknown;
    std::string note;
};

// The row of the status table for the exact word; "Available" for any other.
PresenceStatus presence_status_for(std::string_view status);

// 1 to 128 bytes of ASCII letters, digits and % + - . _ : nothing that could
// change the lamp URI built around it.
bool is_valid_blf_extension(std::string_view extension);

// "online", "offline" or "unknown" from the presence, then "busy" or "away"
// from the RPID activity.
std::string blf_status_text(const sipstack::LampInfo& info);

// Starts the stack when needed and subscribes the extension's presence at the
// account's host; gives the extension.
// `mode`: "auto" (dialog states, presence when the PBX has none), "dialog"
// or "presence"; any other word is refused.
orl::Result<std::string> subscribe_blf(Engine& engine, const std::string& account_id, const std::string& extension,
                                       std::string_view mode = "auto");

// Drops the extension's newest lamp; never starts the stack.
orl::Status unsubscribe_blf(Engine& engine, const std::string& extension);

// Picks up the call ringing at the extension's lamp: the lamp's account
// dials its pickup prefix and the extension when it has one, else calls the
// extension with Replaces naming the early dialog its PBX reported. Gives
// the new call's id.
orl::Result<std::string> pickup_blf(Engine& engine, const std::string& extension);

// The stack's lamp-state callback.
void on_lamp_state(Engine& engine, int lamp_id);

// The stack's message-summary callback: the account's count as an event,
// and a desktop notification when new messages arrived.
void on_message_summary(Engine& engine, int acc_id, const sipstack::MessageSummary& summary, bool arrived);

// Publishes the account's presence to its watchers; never starts the stack.
orl::Status set_online_status(Engine& engine, const std::string& account_id, bool online,
                              sipstack::RpidActivity activity, const std::string& note);

// The engine's lamps as the contact commands reach them.
std::shared_ptr<sip::BlfSubscriptions> engine_blf_subscriptions(Engine& engine);

}  // namespace sip
