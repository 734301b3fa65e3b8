#pragma once
// The message-summary document of RFC 3842, as a PBX's voicemail reports it
// in NOTIFY bodies: whether messages wait, and the voice messages' counts.

#include <cstddef>
#include <optional>
#include <string_view>

#include "sip/stack/stack.h"

namespace sipstack {

// Bodies larger than this are refused unread; a summary is a few lines.
inline constexpr std::size_t kMaxMessageSummaryBody = 8 * 1024;

// The reading of an application/simple-message-summary body; nullopt for a
// larger body or one without a valid Messages-Waiting line. A Voice-Message
// line that is no "new/old" or "new/old (urgent-new/urgent-old)" is ignored.
std::optional<MessageSummary> read_message_summary(std::string_view body);

}  // namespace sipstack
