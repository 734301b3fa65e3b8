#pragma once
// A folder of the fuzz process's own for the targets whose parser reads a
// file (the update's package and its signature), removed when it ends.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzzing {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orlentic-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // `name` in the folder holding exactly `bytes`.
    std::filesystem::path file(const char* name, std::string_view bytes) const {
        const auto at = path_ / name;
        std::ofstream out(at, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return at;
    }

private:
    std::filesystem::path path_;
};

}  // namespace fuzzing
