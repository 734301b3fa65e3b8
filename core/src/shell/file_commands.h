#pragma once
// Files in and out of the page through the desktop's own dialogs: the page
// hands over what to save and the user picks where, or the user picks a
// file and the page gets its text. The page never names a path itself, so
// it can read or write only what the user chose in the dialog.
//
//   save_file {title, fileName, contents, base64?}: the save dialog, then
//     the contents (base64-decoded when `base64`) written to the chosen
//     path; answers that path, null when the dialog was cancelled.
//   open_text_file {title, extensions}: the open dialog for files ending in
//     one of `extensions` (".csv"); answers {path, text}, null when
//     cancelled.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "api/command_surface.h"
#include "common/result.h"
#include "shell/framework_commands.h"

namespace shell {

// The largest file open_text_file reads.
inline constexpr std::uintmax_t kMaxOpenedFileBytes = 16u << 20;

void register_file_commands(api::CommandSurface& surface, FrameworkHost& host);

// Writes `bytes` to `path` whole or not at all: into a file beside it,
// then renamed over it. "cannot save {path}: {reason}" when it fails.
orl::Status write_chosen_file(const std::filesystem::path& path, std::string_view bytes);

// The text of the file at `path`, at most kMaxOpenedFileBytes;
// "cannot read {path}: {reason}" when it fails.
orl::Result<std::string> read_chosen_file(const std::filesystem::path& path);

}  // namespace shell
