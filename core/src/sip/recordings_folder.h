#pragma once
// The recordings folder, `recordings` under the application data folder,
// and the check that confines every recording path a command receives to it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/app_handle.h"

namespace sip {

struct RecordingEntry {
    std::string name;
    std::string path;
    std::uint64_t sizeBytes = 0;
    std::uint64_t modifiedAt = 0;
};

// The canonical folder, created when missing.
orl::Result<std::filesystem::path> recordings_dir(orl::AppHandle& app);

// The canonical path of a .wav or .mp3 file inside the folder (which need
// not exist yet); never a symbolic link, dangling or not.
orl::Result<std::filesystem::path> validate_recording_path(orl::AppHandle& app, const std::string& path);

// Newest first; an unavailable folder lists as empty.
orl::Result<std::vector<RecordingEntry>> list_recordings(orl::AppHandle& app);
// Removes the folder's entry the path names, by the checks above but
// without following its last component: a link goes, not its target.
orl::Status delete_recording(orl::AppHandle& app, const std::string& path);
orl::Result<std::vector<std::uint8_t>> read_recording_bytes(orl::AppHandle& app, const std::string& path);

}  // namespace sip
