#include "update/installer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "common/log.h"
#include "update/minisign.h"
#include "update/package.h"
#include "update/version.h"

namespace update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "dorvani_lib::commands::updater";
constexpr const char* kPackageName = "package.tar.gz";

std::string errno_text() { return std::strerror(errno); }

constexpr std::string_view kStagingPrefix = ".staging-";

// Held for the whole install; the kernel drops it with the process, so a
// staging folder found while holding it belongs to no running install.
class InstallLock {
public:
    static orl::Result<InstallLock> acquire(const fs::path& root) {
        const fs::path path = root / ".update.lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return orl::make_error(fmt::format("cannot install the update: {}: {}", path.string(), errno_text()));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return orl::make_error("update already in progress");
        }
        return InstallLock(fd);
    }
    InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstallLock& operator=(InstallLock&&) = delete;
    ~InstallLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    explicit InstallLock(int fd) : fd_(fd) {}
    int fd_;
};

// A private folder inside the root, removed with everything in it at the end.
class StagingFolder {
public:
    static orl::Result<StagingFolder> create(const fs::path& root) {
        std::string pattern = (root / (std::string(kStagingPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            return orl::make_error(fmt::format("cannot install the update: {}", errno_text()));
        return StagingFolder(pattern);
    }
    StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

api::OJson progress(const char* phase, std::optional<std::uint64_t> downloaded, std::optional<std::uint64_t> total) {
    // Keys in alphabetical order.
    api::OJson payload = api::OJson::object();
    if (downloaded) payload["downloaded"] = *downloaded;
    payload["phase"] = phase;
    if (total) payload["total"] = *total;
    return payload;
}

orl::Status download(const Release& release, const UpdaterConfig& config, const fs::path& to, orl::AppHandle& app) {
    auto url = net::unguarded_url(release.package_url);
    if (!url || url->url.scheme != "https")
        return orl::make_error("Download request failed: the package URL must use https");
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return orl::make_error(fmt::format("Download failed: {}", errno_text()));

    std::uint64_t total = 0;
    std::uint64_t downloaded = 0;
    net::FetchOptions options = update_service_options();
    options.limits.max_body_bytes = config.max_package_bytes;
    auto head = net::fetch_streaming(*url, options, [&](const net::FetchHead& head, std::string_view chunk) -> orl::Status {
        if (!net::is_success_status(head.status))
            return orl::make_error(fmt::format("Download request failed with status: {}", head.status));
        for (std::size_t done = 0; done < chunk.size();) {
            const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return orl::make_error(fmt::format("Download failed: {}", errno_text()));
            done += static_cast<std::size_t>(n);
        }
        if (total == 0 && head.content_length && *head.content_length > 0) {
            total = *head.content_length;
            app.emit("updater:progress", progress("started", std::nullopt, total));
        }
        downloaded += chunk.size();
        app.emit("updater:progress", progress("downloading", downloaded, total));
        return {};
    });
    const bool closed = ::close(fd) == 0;
    if (!head) {
        const std::string& text = head.message();
        if (text.starts_with("Download ")) return head.error();
        return orl::make_error(fmt::format("Download failed: {}", text));
    }
    if (!net::is_success_status(head->status))
        return orl::make_error(fmt::format("Download request failed with status: {}", head->status));
    if (!closed) return orl::make_error(fmt::format("Download failed: {}", errno_text()));
    app.emit("updater:progress", progress("finished", std::nullopt, std::nullopt));
    return {};
}

orl::Status check_tree(const fs::path& tree, const Release& release, const UpdaterConfig& config) {
    auto version = tree_version(tree);
    if (!version) return version.error();
    if (*version != release.version)
        return orl::make_error(fmt::format("package refused: it holds version {}, not the announced {}", *version,
                                           release.version));
    const auto offered = Version::parse(*version);
    const auto running = Version::parse(config.current_version);
    if (!offered || !running || compare_versions(*offered, *running) <= 0)
        return orl::make_error(fmt::format("package refused: version {} is not newer than {}", *version,
                                           config.current_version));
    struct stat info {};
    const fs::path program = tree / "bin" / "orlentic";
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
        return orl::make_error("package refused: no program bin/orlentic");
    return {};
}

// versions/<version> takes the tree (an earlier copy of that version moves
// into the staging folder), then a new link replaces `current` in one rename.
orl::Status switch_to(const fs::path& root, const fs::path& tree, const std::string& version,
                      const fs::path& staging) {
    const fs::path versions = root / "versions";
    if (::mkdir(versions.c_str(), 0755) != 0 && errno != EEXIST)
        return orl::make_error(fmt::format("cannot install the update: {}: {}", versions.string(), errno_text()));
    const fs::path target = versions / version;
    if (::rename(target.c_str(), (staging / "replaced").c_str()) != 0 && errno != ENOENT)
        return orl::make_error(fmt::format("cannot install the update: {}: {}", target.string(), errno_text()));
    if (::rename(tree.c_str(), target.c_str()) != 0)
        return orl::make_error(fmt::format("cannot install the update: {}: {}", target.string(), errno_text()));
    const fs::path link = staging / "current";
    const fs::path relative = fs::path("versions") / version;
    if (::symlink(relative.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), (root / "current").c_str()) != 0) {
        const std::string why = errno_text();
        // Nothing switched: the new tree goes with the staging folder.
        (void)::rename(target.c_str(), (staging / "unused").c_str());
        return orl::make_error(fmt::format("cannot install the update: {}: {}", (root / "current").string(), why));
    }
    return {};
}

// Only while holding the install lock.
void remove_staging_folders(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (!path.filename().string().starts_with(kStagingPrefix) || !it->is_directory(ec) || it->is_symlink(ec))
            continue;
        std::error_code removed;
        fs::remove_all(path, removed);
        if (removed)
            LOG_WARN(kLogTarget, "leftover {} of an interrupted update not removed: {}", path.string(),
                     removed.message());
        else
            LOG_INFO(kLogTarget, "removed {} left by an interrupted update", path.string());
    }
}

}  // namespace

void remove_abandoned_staging(const fs::path& root) {
    // A running install holds the lock: its folder is not abandoned.
    if (auto lock = InstallLock::acquire(root)) remove_staging_folders(root);
}

orl::Result<fs::path> find_install_root(const UpdaterConfig& config) {
    fs::path root;
    if (config.install_root) {
        root = *config.install_root;
    } else {
        std::error_code ec;
        const fs::path exe = fs::canonical("/proc/self/exe", ec);
        const fs::path tree = exe.parent_path().parent_path();
        if (ec || exe.parent_path().filename() != "bin" || tree.parent_path().filename() != "versions")
            return orl::make_error(
                "cannot install the update: the program does not run from a per-user installation "
                "(<folder>/versions/<version>/bin/orlentic)");
        root = tree.parent_path().parent_path();
    }
    if (::access(root.c_str(), W_OK) != 0)
        return orl::make_error(fmt::format(
            "cannot install the update: {} is not writable (a system-wide installation is updated by its package "
            "manager)",
            root.string()));
    return root;
}

fs::path restart_program(const fs::path& root) { return root / "current" / "bin" / "orlentic"; }

orl::Result<fs::path> install_release(const Release& release, const UpdaterConfig& config, orl::AppHandle& app) {
    auto root = find_install_root(config);
    if (!root) return root.error();
    auto lock = InstallLock::acquire(*root);
    if (!lock) return lock.error();
    remove_staging_folders(*root);
    auto staging = StagingFolder::create(*root);
    if (!staging) return staging.error();

    const fs::path package = staging->path() / kPackageName;
    if (auto downloaded = download(release, config, package, app); !downloaded) return downloaded.error();
    if (auto verified = verify_minisign(package, release.signature, config.public_key, config.max_package_bytes);
        !verified)
        return verified.error();
    const fs::path tree = staging->path() / "tree";
    if (::mkdir(tree.c_str(), 0755) != 0) return orl::make_error(fmt::format("cannot install the update: {}", errno_text()));
    if (auto unpacked = unpack_package(package, tree, config.max_unpacked_bytes, config.max_package_entries); !unpacked) return unpacked.error();
    if (auto checked = check_tree(tree, release, config); !checked) return checked.error();
    if (auto switched = switch_to(*root, tree, release.version, staging->path()); !switched) return switched.error();
    LOG_INFO(kLogTarget, "update {} installed in {}", release.version, root->string());
    return *root;
}

}  // namespace update
