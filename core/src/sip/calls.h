#pragma once
// Call records: the engine's own callId per call, the lookups every call
// command and callback goes through, and the call-control operations behind
// the call commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sip/audio_devices.h"
#include "sip/engine.h"

namespace database {
class Database;
}

namespace sip {

// Makes the record (or returns the callId of the record already holding this
// stack call id) and returns its callId.
std::string create_call_record(Engine& engine, std::int32_t stack_call_id, const std::string& direction,
                               const std::string& remote_number, std::optional<std::string> remote_name,
                               std::optional<std::string> account_id);

// The stack's call id of the record; "engine not initialized" or "call {} not found".
orl::Result<std::int32_t> lookup_call(Engine& engine, const std::string& call_id);

std::optional<std::string> find_call_by_stack_id(Engine& engine, std::int32_t stack_call_id);

// Whole seconds since 1970 in decimal text; "0" before it. The engine's
// form reads the engine's clock.
std::string epoch_seconds_text();
std::string epoch_seconds_text(Engine& engine);

// The user part of a name-addr's URI: only the URI inside the first unquoted
// <...>, or the bare URI, is read, so a display name cannot pose as the
// number. A sip or sips URI gives its user (its host when it has no "@");
// any other URI is given whole ("tel:2001"); a text that is no address at
// all comes back unchanged.
std::string sip_uri_user(std::string_view text);

// The call commands' operations. Checks of the command's own input
// (destination, digits) come first, as the commands answer them.
// With `replaces`, the INVITE takes over that ringing dialog (a pickup).
orl::Result<std::string> make_call(Engine& engine, const std::string& account_id, const std::string& destination,
                                   const std::optional<std::string>& remote_name,
                                   const std::optional<sipstack::ReplacesTarget>& replaces = std::nullopt);
orl::Status answer_call(Engine& engine, const std::string& call_id);
// Answers the stack's call with 200; a call that cannot be answered is ended
// (500) rather than left ringing. The stack's status of the answer.
sipstack::Status answer_or_end(Engine& engine, int stack_call);
orl::Status hangup_call(Engine& engine, const std::string& call_id);
orl::Status hold_call(Engine& engine, const std::string& call_id);
orl::Status unhold_call(Engine& engine, const std::string& call_id);
// While we hold a call, neither the sound device nor the calls it is in
// conference with feed it; the links come back when its media is active again.
void stop_feeding_held_call(Engine& engine, const std::string& call_id, int bridge_port);
orl::Status transfer_call(Engine& engine, const std::string& call_id, const std::string& destination);
orl::Status attended_transfer(Engine& engine, const std::string& call_id, const std::string& target_call_id);
orl::Status send_dtmf(Engine& engine, const std::string& call_id, const std::string& digits);
orl::Status mute_call(Engine& engine, const std::string& call_id, bool mute);
orl::Status conference_connect(Engine& engine, const std::string& call_id_a, const std::string& call_id_b);
orl::Result<StreamStats> get_stream_stats(Engine& engine, const std::string& call_id);
orl::Result<CallMediaInfo> get_call_info(Engine& engine, const std::string& call_id);

}  // namespace sip
