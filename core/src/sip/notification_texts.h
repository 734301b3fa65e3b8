#pragma once
// The titles of the desktop notifications the engine raises itself, in the
// language the interface speaks. The interface stores its language in the
// settings table (database::keys::kAppearanceLang) as it starts and whenever
// the user changes it.

#include <string_view>

namespace sip {

enum class Notification { IncomingCall, MissedCall, Voicemail };

// The title of `kind` for a language code ("pt-BR", "en", "en-US", "es-MX"):
// the code's base language decides, and a language without texts of its own
// gets the Portuguese ones, as the interface's texts fall back.
std::string_view notification_title(Notification kind, std::string_view language);

// The voicemail notification's text: how many messages are new and old.
std::string voicemail_counts_text(unsigned new_messages, unsigned old_messages, std::string_view language);

}  // namespace sip
