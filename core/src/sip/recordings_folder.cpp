#include "sip/recordings_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/ascii.h"

namespace sip {
namespace fs = std::filesystem;

namespace {

std::string os_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }
std::string os_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

bool starts_with_components(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// Whether the path itself (not what it points to) is a symbolic link.
bool is_symlink_itself(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::uint64_t seconds_since_epoch(const struct stat& st) { return st.st_mtime < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtime); }

}  // namespace

orl::Result<fs::path> recordings_dir(orl::AppHandle& app) {
    auto data_dir = app.app_data_dir();
    if (!data_dir) return orl::make_error(fmt::format("app data dir unavailable: {}", data_dir.message()));
    const fs::path folder = *data_dir / "recordings";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return orl::make_error(fmt::format("create recordings dir: {}", os_text(ec)));
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) return orl::make_error(fmt::format("canonicalize recordings dir: {}", os_text(ec)));
    return canonical;
}

namespace {

// The checks of validate_recording_path. With `follow_last` false the last
// component stays as given: the result names the folder's entry itself,
// which may be a symbolic link.
orl::Result<fs::path> resolve_recording_path(orl::AppHandle& app, const std::string& path, bool follow_last) {
    auto folder = recordings_dir(app);
    if (!folder) return folder.error();
    const fs::path given(path);
    for (const auto& component : given)
        if (component == "..") return orl::make_error("path traversal not allowed");
    const fs::path candidate = given.is_absolute() ? given : *folder / given;

    std::error_code ec;
    fs::path resolved = follow_last ? fs::canonical(candidate, ec) : fs::path();
    if (!follow_last || ec) {
        // Typically the file does not exist yet: resolve its folder instead.
        if (!candidate.has_parent_path() || candidate.parent_path() == candidate)
            return orl::make_error("canonicalize: invalid path");
        std::error_code parent_ec;
        const fs::path parent = fs::canonical(candidate.parent_path(), parent_ec);
        if (parent_ec)
            return orl::make_error(fmt::format("canonicalize: canonicalize parent: {}", os_text(parent_ec)));
        resolved = candidate.has_filename() ? parent / candidate.filename() : parent;
    }
    if (!starts_with_components(resolved, *folder)) return orl::make_error("path must be inside recordings directory");
    const std::string name = orl::ascii_lower(resolved.filename().string());
    if (name.size() < 4 || !(name.ends_with(".wav") || name.ends_with(".mp3")))
        return orl::make_error("only .wav or .mp3 files are allowed");
    return resolved;
}

}  // namespace

orl::Result<fs::path> validate_recording_path(orl::AppHandle& app, const std::string& path) {
    auto resolved = resolve_recording_path(app, path, true);
    if (!resolved) return resolved;
    // lstat, not stat: a dangling link "does not exist" for stat, and the
    // recorder would then write wherever it points.
    if (is_symlink_itself(*resolved)) return orl::make_error("symlinks are not allowed");
    return resolved;
}

orl::Result<std::vector<RecordingEntry>> list_recordings(orl::AppHandle& app) {
    std::vector<RecordingEntry> entries;
    auto data_dir = app.app_data_dir();
    if (!data_dir) return entries;
    const fs::path folder = *data_dir / "recordings";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return entries;
    fs::directory_iterator it(folder, ec);
    if (ec) return orl::make_error(os_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path file = it->path();
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string name = file.filename().string();
        if (name.size() <= 3 || !(name.ends_with(".wav") || name.ends_with(".mp3"))) continue;
        entries.push_back({name, (folder / name).string(), static_cast<std::uint64_t>(st.st_size),
                           seconds_since_epoch(st)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RecordingEntry& a, const RecordingEntry& b) { return a.modifiedAt > b.modifiedAt; });
    return entries;
}

orl::Status delete_recording(orl::AppHandle& app, const std::string& path) {
    // The folder's entry goes, whatever it is: a link is removed, never the
    // file it points to, which may be another recording or lie elsewhere.
    auto entry = resolve_recording_path(app, path, false);
    if (!entry) return entry.error();
    if (::unlink(entry->c_str()) != 0) return orl::make_error(os_text(errno));
    return {};
}

orl::Result<std::vector<std::uint8_t>> read_recording_bytes(orl::AppHandle& app, const std::string& path) {
    auto resolved = validate_recording_path(app, path);
    if (!resolved) return resolved.error();
    const int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return orl::make_error(os_text(errno));
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return orl::make_error(os_text(error));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

}  // namespace sip
