#pragma once
// Presence documents as they travel in NOTIFY bodies: reading what a
// presentity says (PIDF with its RPID extension, and the older XPIDF), and
// writing the PIDF of our own status for our watchers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sip/stack/stack.h"

namespace sipstack {

// Bodies larger than this are refused unread.
inline constexpr std::size_t kMaxPresenceBody = 64 * 1024;

struct PresenceReading {
    LampStatus status = LampStatus::Unknown;
    RpidActivity activity = RpidActivity::Unknown;
    std::string note;
};

// The reading of a body of type application/pidf+xml (or cpim-pidf+xml) or
// application/xpidf+xml; nullopt for another type, a malformed document, or
// one that declares a document type or entities (never expanded).
std::optional<PresenceReading> read_presence_body(std::string_view content_type, std::string_view body);

// The PIDF document of `entity`: basic open or closed, and a person element
// with the activity (none when unknown) and the note.
std::string pidf_document(const std::string& entity, bool online, const RpidElement& element);

}  // namespace sipstack
