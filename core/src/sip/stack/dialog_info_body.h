#pragma once
// Dialog-state documents (application/dialog-info+xml) as a PBX sends them
// for a busy lamp: the dialogs of the watched address, each with its state,
// its direction and the far party when the PBX names it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sipstack {

// Bodies larger than this are refused unread.
inline constexpr std::size_t kMaxDialogInfoBody = 64 * 1024;
// A lamp's address has a handful of dialogs; a document with more is refused.
inline constexpr std::size_t kMaxDialogsPerDocument = 32;

// Trying and proceeding are early dialogs to a lamp.
enum class DialogState { Early, Confirmed, Terminated };
enum class DialogDirection { Unknown, Initiator, Recipient };

struct DialogEntry {
    std::string id;
    DialogState state = DialogState::Terminated;
    DialogDirection direction = DialogDirection::Unknown;
    std::string remote_identity;  // the remote party's URI, when given
    std::string remote_display;   // its display name, when given
    // The dialog's SIP identity, when the PBX gives it (a pickup by Replaces
    // names it): its Call-ID, the watched party's tag and the far party's.
    std::string call_id;
    std::string local_tag;
    std::string remote_tag;
};

struct DialogInfoReading {
    bool full = true;  // state="full": the dialogs replace the ones known so far
    std::optional<unsigned long> version;
    std::vector<DialogEntry> dialogs;
};

// The reading of a body of type application/dialog-info+xml; nullopt for
// another type, a malformed document, one over the caps, or one that
// declares a document type or entities (never expanded).
std::optional<DialogInfoReading> read_dialog_info_body(std::string_view content_type, std::string_view body);

}  // namespace sipstack
