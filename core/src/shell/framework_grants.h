#pragma once
// Which framework commands ("plugin:<area>|<command>") a page may call: the
// program's capability grants them to the windows `main` and
// `floating-call`, for pages of the program's own assets only. The
// program's own commands need no grant.

#include <string>
#include <string_view>

namespace shell {

bool is_framework_command(std::string_view name);

// True when the capability grants `key` to the window `window_label`
// showing a page of the program's own origin (`local_page`).
bool framework_command_granted(std::string_view key, std::string_view window_label, bool local_page);

// The scope of the shell plug-in's open: https, http, mailto, tel, sip, sips.
bool shell_open_allowed(std::string_view url);

// The URL an allowed one is opened as: a mailto URL keeps only the fields
// that fill in a message (to, cc, bcc, subject, body, in-reply-to); any
// other, such as attach, could have the mail program read a file of the
// user's into the message. Field names are compared after percent-decoding,
// in any case. Other URLs are unchanged.
std::string shell_open_target(std::string_view url);

}  // namespace shell
