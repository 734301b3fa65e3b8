#pragma once
// The recordings folder, `recordings` under the application data folder,
// and the check that confines every recording path a command receives to it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/app_handle.h"

namespace sip {

struct RecordingEntry {
    std::string name;
    std::string path;
    std::uint64_t sizeBytes = 0;
    std::uint64_t modifiedAt = 0;
};

nlohmann::ordered_json to_json(const RecordingEntry& entry);

// The canonical folder, created when missing.
orl::Result<std::filesystem::path> recordings_dir(shell::AppHandle& app);

// The canonical path of a .wav or .mp3 file inside the folder (which need
// not exist yet); never a symbolic link, dangling or not.
orl::Result<std::filesystem::path> validate_recording_path(shell::AppHandle& app, const std::string& path);

// Newest first; an unavailable folder lists as empty.
orl::Result<std::vector<RecordingEntry>> list_recordings(shell::AppHandle& app);
orl::Status delete_recording(shell::AppHandle& app, const std::string& path);
orl::Result<std::vector<std::uint8_t>> read_recording_bytes(shell::AppHandle& app, const std::string& path);

}  // namespace sip
