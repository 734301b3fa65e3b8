#pragma once
// The four call callbacks of the stack: they turn the stack's reports into
// the call events of the user interface, webhook posts, notifications and
// the bridge links of each call, and they end a call: its record goes, its
// recording is finished and its call_history row is written.

#include <string>
#include <string_view>

#include "sip/engine.h"
#include "sip/stack/stack.h"

namespace database {
class Database;
}

namespace sip {

void on_call_state(Engine& engine, int stack_call_id);
void on_incoming_call(Engine& engine, int acc_id, int stack_call_id);
void on_call_media_state(Engine& engine, int stack_call_id);
void on_call_transfer_status(Engine& engine, int stack_call_id, int status_code, const std::string& status_text,
                             bool final, bool* cont);

// Installs the four callbacks above for this engine.
void install_call_callbacks(Engine& engine, sipstack::Callbacks& callbacks);

// "sip:call_state_changed"'s text for an invite state.
const char* call_state_text(sipstack::InviteState state);

// A notification switch of the settings: on unless its trimmed value is
// exactly "false"; an absent key or a failed read counts as on.
bool setting_flag(std::string_view key, database::Database& db);

// The calls still up when the engine shuts down: their recordings are
// finished and their rows written, without notifications or webhook posts.
// Their records stay until the stack reports their ends.
void end_calls_at_shutdown(Engine& engine);

}  // namespace sip
