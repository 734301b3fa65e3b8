#pragma once
// The per-user folders the program uses, resolved the XDG way.

#include <filesystem>

#include "common/result.h"

namespace shell {

inline constexpr const char* kAppIdentifier = "com.zentavir.orlentic";

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>.
orl::Result<std::filesystem::path> resolve_app_data_dir();
// The XDG Documents folder (user-dirs.dirs), or ~/Documents.
orl::Result<std::filesystem::path> resolve_documents_dir();
orl::Result<std::filesystem::path> resolve_home_dir();

// Creates the folder and its missing parents; the folder itself gets mode
// 0700 because it holds the database and recordings of one user.
orl::Status create_private_dir(const std::filesystem::path& dir);

}  // namespace shell
