#include "update/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace update {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The path's components, "." ones dropped (so the package's folder itself
// has none); none for an absolute or empty path, or one with "..".
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

orl::Status make_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return {};
    struct stat info {};
    // An existing folder (not a link to one) is fine: tarballs name folders again.
    if (errno == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return orl::make_error(fmt::format("{}: {}", path.string(), std::strerror(errno)));
}

orl::Status make_parents(const std::filesystem::path& into, const std::vector<std::string>& parts, std::size_t count) {
    std::filesystem::path at = into;
    for (std::size_t i = 0; i < count; ++i) {
        at /= parts[i];
        if (auto made = make_folder(at); !made) return made;
    }
    return {};
}

orl::Status write_entry_data(archive* reader, const std::filesystem::path& path, mode_t mode,
                             std::uint64_t& unpacked, std::uint64_t max_unpacked) {
    // A name given twice in one archive must not replace, nor write through, what is there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return orl::make_error(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int rc = archive_read_data_block(reader, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) {
            ::close(fd);
            return orl::make_error(archive_error_string(reader) ? archive_error_string(reader) : "read error");
        }
        unpacked += size;
        if (unpacked > max_unpacked) {
            ::close(fd);
            return orl::make_error("unpacked contents too large");
        }
        const auto* bytes = static_cast<const char*>(block);
        if (::lseek(fd, offset, SEEK_SET) < 0) {
            ::close(fd);
            return orl::make_error(std::strerror(errno));
        }
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, bytes + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int error = errno;
                ::close(fd);
                return orl::make_error(std::strerror(error));
            }
            done += static_cast<size_t>(n);
        }
    }
    if (::close(fd) != 0) return orl::make_error(std::strerror(errno));
    return {};
}

orl::Status unpack(const std::filesystem::path& package, const std::filesystem::path& into,
                   std::uint64_t max_unpacked, std::uint64_t max_entries) {
    ArchivePtr reader(archive_read_new(), &archive_read_free);
    if (!reader) return orl::make_error("out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), package.c_str(), 65536) != ARCHIVE_OK)
        return orl::make_error(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unreadable");
    std::uint64_t unpacked = 0;
    std::uint64_t entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (++entries > max_entries) return orl::make_error(fmt::format("more than {} entries", max_entries));
        if (rc != ARCHIVE_OK)
            return orl::make_error(archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                                      : "unreadable entry");
        const char* name = archive_entry_pathname(entry);
        const std::string shown = name ? name : "";
        auto parts = safe_components(shown);
        if (!parts) return orl::make_error(fmt::format("entry '{}' leaves the package's folder", shown));
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return orl::make_error(fmt::format("entry '{}' is a link", shown));
        const auto type = archive_entry_filetype(entry);
        if (parts->empty() && type != AE_IFDIR)
            return orl::make_error(fmt::format("entry '{}' has no name", shown));
        if (type == AE_IFDIR) {
            if (auto made = make_parents(into, *parts, parts->size()); !made) return made;
            continue;
        }
        if (type != AE_IFREG) return orl::make_error(fmt::format("entry '{}' is not a file or a folder", shown));
        if (auto made = make_parents(into, *parts, parts->size() - 1); !made) return made;
        std::filesystem::path target = into;
        for (const auto& part : *parts) target /= part;
        const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
        if (auto written = write_entry_data(reader.get(), target, mode, unpacked, max_unpacked); !written)
            return written;
    }
    return {};
}

}  // namespace

orl::Status unpack_package(const std::filesystem::path& package, const std::filesystem::path& into,
                           std::uint64_t max_unpacked_bytes, std::uint64_t max_entries) {
    if (auto unpacked = unpack(package, into, max_unpacked_bytes, max_entries); !unpacked)
        return orl::make_error(fmt::format("package refused: {}", unpacked.message()));
    return {};
}

orl::Result<std::string> tree_version(const std::filesystem::path& tree) {
    std::ifstream file(tree / "VERSION");
    if (!file) return orl::make_error("package refused: no VERSION file");
    std::ostringstream text;
    text << file.rdbuf();
    std::string version = text.str();
    const auto first = version.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return orl::make_error("package refused: empty VERSION file");
    const auto last = version.find_last_not_of(" \t\r\n");
    return version.substr(first, last - first + 1);
}

}  // namespace update
